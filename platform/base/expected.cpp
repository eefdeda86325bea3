#include "platform/base/expected.hpp"
