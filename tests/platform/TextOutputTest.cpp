/*
 * Checks that WriteLine sends its text and a newline to standard output and raises EInOutError
 * when that output cannot be written. The fixture duplicates the real descriptor before each test
 * and restores it afterwards, so tests may replace or close it in between.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/Exceptions.h"
#include "platform/TextOutput.h"

namespace kwel {
namespace {

// Puts another file in the place of standard output for one test.
class RedirectedStdout : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = dup(STDOUT_FILENO); }
  void TearDown() override {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  // A negative descriptor leaves standard output closed.
  void Replace(int fd) {
    if (fd < 0) {
      close(STDOUT_FILENO);
      return;
    }
    // After the duplication the original descriptor is closed, leaving standard output as its only
    // holder.
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  int saved_ = -1;
};

TEST_F(RedirectedStdout, WritesTheLineToAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Replace(p[1]);
  WriteLine("EOutOfMemory: Zu wenig Arbeitsspeicher");
  // Restoring standard output closes the pipe's last write end, so the read below meets the end of
  // the data instead of waiting if nothing was written.
  dup2(saved_, STDOUT_FILENO);
  char buf[128] = {};
  const ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "EOutOfMemory: Zu wenig Arbeitsspeicher\n");
}

struct UnusableOutput {
  const char* what;
  int (*open)();
  int code;
};

class UnusableStdout : public RedirectedStdout,
                       public ::testing::WithParamInterface<UnusableOutput> {};

TEST_P(UnusableStdout, RaisesTheIOError) {
  Replace(GetParam().open());
  try {
    WriteLine("x");
    ADD_FAILURE() << "no error for " << GetParam().what;
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), GetParam().code);
    EXPECT_EQ(e.Message(), "E/A-Fehler " + std::to_string(GetParam().code));
    EXPECT_EQ(e.ClassName(), "EInOutError");
  }
}

// Both descriptors that do not allow writing give 105, while /dev/full accepts the open and fails
// the write with error 28.
INSTANTIATE_TEST_SUITE_P(
    Outputs, UnusableStdout,
    ::testing::Values(UnusableOutput{"closed", [] { return -1; }, 105},
                      UnusableOutput{"read-only", [] { return open("/dev/null", O_RDONLY); }, 105},
                      UnusableOutput{"full disk", [] { return open("/dev/full", O_WRONLY); }, 28}),
    [](const auto& param_info) {
      // Test names allow no spaces or hyphens: "read-only" becomes "read_only".
      std::string n = param_info.param.what;
      for (char& c : n)
        if (c == ' ' || c == '-') c = '_';
      return n;
    });

}  // namespace
}  // namespace kwel
