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

    // Any thread; costs one append under the mutex.
    void addLog(QString message);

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
    // The time stamp of the lines written now: read once per batch, since local time asks the
    // time zone each time.
    static QString stampNow();
    static QString formatLine(const QString &stamp, const QString &message);
    // After a flush: keeps the first write failure for fileProblem.
    void checkWritten(QTextStream &out);

    QFile *m_file = nullptr;
    QList<QString> m_queue;
    std::atomic<bool> m_running{false};
    mutable QMutex m_mutex;
    bool m_debugEcho = false;

    QWaitCondition m_wake;     // signalled by addLog and by the destructor, under m_mutex
    qsizetype m_highWater = 0; // guarded by m_mutex
    bool m_fileOpen = false;   // fixed before the thread starts
    QString m_problem;         // guarded by m_mutex
};
