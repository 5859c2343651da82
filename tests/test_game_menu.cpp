#include <gtest/gtest.h>
TEST(GameStatePlaceholder, Builds) {}
