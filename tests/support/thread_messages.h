#pragma once
// QTest's message handler reads the current test function and data row without a lock, and crashes
// when another thread's message (the log writer's echo) comes while the main thread moves between
// them. While a ThreadMessages lives, messages of other threads go straight to standard error; the
// main thread's still go through the handler it replaced, so QTest::ignoreMessage keeps working
// for them.
//
// Make it once QTest runs (in initTestCase, not as a member of the test object) and destroy it after
// the threads that log have been joined (in cleanupTestCase).

namespace testsupport {

class ThreadMessages
{
  public:
    ThreadMessages();
    ~ThreadMessages();
    ThreadMessages(const ThreadMessages &) = delete;
    ThreadMessages &operator=(const ThreadMessages &) = delete;
};

} // namespace testsupport
