#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>

class QFile;
class QTextStream;

namespace LogNames {
// Folder and file name pieces: <cwd>/Logs/LogyyyyMMdd.txt
inline constexpr char kFolder[] = "/Logs";
inline constexpr char kFilePrefix[] = "/Log";
inline constexpr char kFileDateFormat[] = "yyyyMMdd";
inline constexpr char kFileSuffix[] = ".txt";

// Line: time stamp, separator, message, LF.
inline constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
inline constexpr char kSeparator[] = "   >>   ";

inline constexpr char kThreadStarted[] = "日志线程开启";
inline constexpr char kThreadFinished[] = "日志线程结束";
inline constexpr char kOpenFailed[] = "日志文件被占用，打开失败！";
// What fileProblem says; %1 is the file's error text.
inline constexpr char kProblemNotOpened[] = "Log file could not be opened: %1";
inline constexpr char kProblemNotWritten[] = "Log file could not be written: %1";

// Files older than this many calendar days are removed at start.
inline constexpr qint64 kRetentionDays = 3;

// The writer wakes on every addLog; this is only the fallback poll.
inline constexpr std::chrono::milliseconds kIdleWait{1000};
} // namespace LogNames

// The only log writer: producers queue bare messages, the log thread stamps and writes them
// into one file per start day.
class LogManager : public QThread
{
    Q_OBJECT

  public:
    static void createInstance();
    static LogManager *instance();
    static void destroyInstance();

    ~LogManager() override;

    // Stops the writer once everything queued is written, so that fileProblem() has the last
    // word on the file before the log goes (a face that tells it at its end). Nothing is logged
    // after it.
    void finish();

    // Whether addLog wakes the writer. `WithNext` is for a line that another follows soon (the start
    // of a write whose end is logged): it waits in the queue for the next line's wake-up, or the
    // idle poll, so a frame costs the writer one wake-up, not two. The stamp is the same either way.
    enum class Wake
    {
        Now,
        WithNext
    };

    // Any thread; costs a clock read and one append under the mutex. The line is stamped with the
    // second it was added, whenever the writer gets to it.
    void addLog(QString message, Wake wake = Wake::Now);

    // Largest queue length seen since construction.
    qsizetype queueHighWater() const;

    // Empty while the day's file is written; else what went wrong first (it could not be opened,
    // or a write failed: no rights, disk full), for the window to show. Any thread.
    QString fileProblem() const;

    // Retention step: create the folder if missing, else delete plain files whose creation time
    // (modification time where the file system keeps none) lies more than kRetentionDays
    // calendar days before now.
    static void removeOldLogs(const QString &dirPath, const QDateTime &now);

    // Path of the folder and of the day file for the current working directory and a date.
    static QString folderPath();
    static QString filePath(const QDate &date);

  protected:
    void run() override;

  private:
    LogManager();
    struct Entry
    {
        qint64 second; // since the epoch (UTC), when it was added
        QString message;
    };

    // The stamp of a second since the epoch. Local time asks the time zone (a file stat) each
    // time, and a zone changes offset only on a whole second, so each second is formatted once
    // and the text kept until the next.
    const QString &stampOf(qint64 second);
    static QString formatLine(const QString &stamp, const QString &message);
    // After a flush: keeps the first write failure for fileProblem.
    void checkWritten(QTextStream &out);

    QFile *m_file = nullptr;
    QList<Entry> m_queue;      // guarded by m_mutex
    qint64 m_stampSecond = -1; // the log thread's: the second m_stamp shows
    QString m_stamp;
    std::atomic<bool> m_running{false};
    mutable QMutex m_mutex;
    bool m_debugEcho = false;

    QWaitCondition m_wake;     // signalled by addLog and by the destructor, under m_mutex
    qsizetype m_highWater = 0; // guarded by m_mutex
    bool m_fileOpen = false;   // fixed before the thread starts
    QString m_problem;         // guarded by m_mutex
};
