#pragma once

#include "src/lib/run.hpp"
