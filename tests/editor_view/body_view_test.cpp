#include <gtest/gtest.h>
TEST(Placeholder, Dummy) {}
