#include "quivermantle/version.hpp"
