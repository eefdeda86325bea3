#pragma once

#include "quivermantle/api/requests.hpp"
