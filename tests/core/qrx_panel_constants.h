// The main panel file's constants for the tests. Its tab page TEST would
// stand in for GoogleTest's TEST, so this comes before any GoogleTest header.
#pragma once
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>
