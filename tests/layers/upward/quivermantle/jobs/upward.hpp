// Upward on purpose: the job store stands below the result files.
#pragma once
#include "quivermantle/output/crawl_folder.hpp"
