// tests/window/headless.h — moved to tests/support/headless.h; kept so older includes build.
#pragma once
#include "tests/support/headless.h"
