// The library-call guard: a segmentation fault or a failed assertion inside
// it fails the call and the program goes on; a mapped-read guard still takes
// bus errors only, and an assertion outside any guard still stops the
// program with the usual report.
#include <gtest/gtest.h>

#include <cstdint>

#include "iefaultguard.h"
#include "iemapguard.h"

extern "C" void __assert_fail(const char* Assertion, const char* File, unsigned int Line,
                              const char* Function) noexcept __attribute__((noreturn));

namespace {

// What a C library does on input it did not expect.
__attribute__((noinline)) void ReadWild() {
  volatile uintptr_t address = 16;
  const volatile uint8_t* wild = reinterpret_cast<const volatile uint8_t*>(uintptr_t(address));
  (void)*wild;
}
__attribute__((noinline)) void FailAssertion() { __assert_fail("x < 8", "lib.c", 12, "decode"); }

TEST(FaultGuard, LibraryCallsThatFaultOrAssertFail) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(IEGuardLibraryCall([] { ReadWild(); }));
    EXPECT_FALSE(IEGuardLibraryCall([] { FailAssertion(); }));
    int ran = 0;
    EXPECT_TRUE(IEGuardLibraryCall([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
  }
  // Nested: the inner guard takes the fault, the outer one goes on.
  bool inner = true;
  EXPECT_TRUE(IEGuardLibraryCall([&] { inner = IEGuardLibraryCall([] { FailAssertion(); }); }));
  EXPECT_FALSE(inner);
}

TEST(FaultGuardDeathTest, AssertionOutsideAGuardStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FailAssertion(), "lib.c:12: decode: Assertion `x < 8' failed");
  EXPECT_DEATH(IEGuardMappedRead([] { FailAssertion(); }), "Assertion `x < 8' failed");
}

}  // namespace
