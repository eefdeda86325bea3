#pragma once

#include "src/program/run.hpp"
