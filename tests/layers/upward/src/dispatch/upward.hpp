// Upward on purpose: the dispatcher stands below the commands.
#pragma once
#include "src/commands/jobs.hpp"
