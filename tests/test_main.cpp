// The test programs' start: the built-in formats are registered as every
// program of the project registers them, then the tests run.
#include <gtest/gtest.h>

#include "formats.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  IERegisterDefaultFormats();
  return RUN_ALL_TESTS();
}
