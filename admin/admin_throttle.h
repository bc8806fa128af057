#pragma once
// Slows down guessing of the administrator password: after three wrong tries in a row each further
// try waits twice as long as the last, from 2 s up to 5 min. The count and the time of the last
// wrong try are kept in a file of the user's, so a restart of the tool does not reset them; the
// right password does.

#include <QString>

#include <chrono>
#include <functional>

// Texts of the throttle shared by every face that asks for the password. The log names the
// event, never what was typed.
namespace AdminThrottleText {
inline constexpr char kWait[] = "Too many wrong passwords. Try again in %1 s.";
inline constexpr char kWrong[] = "Password error!";
inline constexpr char kNoPassword[] =
    "No administrator password is set, so there is nothing to unlock with. An administrator sets one "
    "(six digits) with: sudo vexora-admin-password";
inline constexpr char kLogWrong[] = "Administrator password refused (%1 wrong in a row); next try in %2 s";
inline constexpr char kLogWaiting[] = "Administrator password not asked: %1 s left to wait";
} // namespace AdminThrottleText

// The outcome of one try at the password.
struct AdminTry
{
    enum class Result
    {
        Accepted,
        Refused,    // a wait was left, or the password was wrong
        NoAnswer,   // nothing was typed (a cancelled dialog, the end of input): not counted
        NoPassword, // none is set: nobody was asked, nothing counted
    };
    Result result;
    QString text; // what to tell the operator unless Accepted; a face may say more for NoAnswer
};

class AdminThrottle
{
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr int kFreeTries = 3;
    static constexpr std::chrono::seconds kFirstWait{2};
    static constexpr std::chrono::seconds kLongestWait{300};

    // The user's own state file (<data folder>/vexora/admin-lock.ini) and the wall clock;
    // tests pass their own.
    AdminThrottle();
    AdminThrottle(QString stateFile, Clock clock);

    // How long after `failures` wrong tries in a row the next try has to wait.
    static std::chrono::seconds waitAfter(int failures);
    // Zero when a try is allowed now; never more than the wait itself, even if the clock went back.
    std::chrono::seconds waitLeft() const;
    int failures() const;
    // Both are written at once, so that another instance and the next start see them. A failure
    // gives the count it makes.
    int recordFailure();
    void recordSuccess();

    // One try, with the same steps for every face that asks: with no password set, or while a
    // wait is left, nobody is asked; otherwise `ask` gives the typed password, or false when none came. A
    // wrong password counts, the right one clears the count. The wait and each wrong try are logged.
    AdminTry tryPassword(const std::function<bool(QString &)> &ask);

  private:
    QString m_file;
    Clock m_clock;
};
