#include "log_manager.h"

#include "file_modes.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextStream>

namespace {
LogManager *s_instance = nullptr;
}

void LogManager::createInstance()
{
    if (s_instance)
        return;
    s_instance = new LogManager;
    s_instance->start(QThread::InheritPriority);
}

LogManager *LogManager::instance()
{
    return s_instance;
}

void LogManager::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

QString LogManager::folderPath()
{
    return QDir::currentPath() + QLatin1String(LogNames::kFolder);
}

QString LogManager::filePath(const QDate &date)
{
    return folderPath() + QLatin1String(LogNames::kFilePrefix) + date.toString(LogNames::kFileDateFormat) +
           QLatin1String(LogNames::kFileSuffix);
}

LogManager::LogManager() : QThread(nullptr)
{
    const QString dir = folderPath();
    removeOldLogs(dir, QDateTime::currentDateTime());

    // The name is fixed here: a run past midnight stays in the file of its start day.
    m_file = new QFile(filePath(QDateTime::currentDateTime().date()));
    if (m_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_file->setPermissions(FileModes::kFile);
        m_fileOpen = true;
        m_running = true;
        m_debugEcho = true;
    } else {
        qDebug() << LogNames::kOpenFailed;
        m_problem = QString::fromLatin1(LogNames::kProblemNotOpened).arg(m_file->errorString());
    }
}

LogManager::~LogManager()
{
    finish();
    m_file->close();
    delete m_file;
    m_file = nullptr;
}

void LogManager::finish()
{
    {
        // Cleared under the mutex so the writer cannot miss the wake-up between its check and its wait.
        QMutexLocker lock(&m_mutex);
        m_running = false;
        m_wake.wakeAll();
    }
    wait();
    QMutexLocker lock(&m_mutex);
    m_fileOpen = false; // nothing drains the queue any more
}

void LogManager::addLog(QString message, Wake wake)
{
    QMutexLocker lock(&m_mutex);
    // Without an open file nothing would ever drain the queue; do not let it grow for the whole run.
    if (!m_fileOpen)
        return;
    // Read under the lock, so that the stamps of the queue never go back.
    m_queue.append({QDateTime::currentSecsSinceEpoch(), std::move(message)});
    if (m_queue.size() > m_highWater)
        m_highWater = m_queue.size();
    if (wake == Wake::Now)
        m_wake.wakeOne();
}

qsizetype LogManager::queueHighWater() const
{
    QMutexLocker lock(&m_mutex);
    return m_highWater;
}

QString LogManager::fileProblem() const
{
    QMutexLocker lock(&m_mutex);
    return m_problem;
}

void LogManager::checkWritten(QTextStream &out)
{
    if (out.status() == QTextStream::Ok && m_file->error() == QFileDevice::NoError)
        return;
    const QString problem = QString::fromLatin1(LogNames::kProblemNotWritten).arg(m_file->errorString());
    QMutexLocker lock(&m_mutex);
    if (m_problem.isEmpty())
        m_problem = problem;
}

const QString &LogManager::stampOf(qint64 second)
{
    if (second != m_stampSecond) {
        m_stamp = QDateTime::fromSecsSinceEpoch(second).toString(LogNames::kTimeFormat);
        m_stampSecond = second;
    }
    return m_stamp;
}

QString LogManager::formatLine(const QString &stamp, const QString &message)
{
    return stamp + QLatin1String(LogNames::kSeparator) + message + QLatin1Char('\n');
}

void LogManager::removeOldLogs(const QString &dirPath, const QDateTime &now)
{
    QDir dir(dirPath);
    if (!dir.exists()) {
        // A fresh folder holds nothing to delete.
        FileModes::makeFolder(dirPath);
        return;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &info : files) {
        QDateTime created = info.fileTime(QFileDevice::FileBirthTime);
        if (!created.isValid())
            created = info.fileTime(QFileDevice::FileModificationTime);
        // daysTo counts midnights passed in local time; an unreadable time gives 0 and the file stays.
        if (created.daysTo(now) > LogNames::kRetentionDays)
            QFile::remove(info.absoluteFilePath());
    }
}

void LogManager::run()
{
    if (!m_fileOpen)
        return;

    QTextStream out(m_file);
    // Flushed at once so the file shows the run has begun even before the first message.
    out << formatLine(stampOf(QDateTime::currentSecsSinceEpoch()), LogNames::kThreadStarted);
    out.flush();
    checkWritten(out);

    QList<Entry> batch;
    bool running = true;
    while (running) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue.isEmpty() && m_running)
                m_wake.wait(&m_mutex, QDeadlineTimer(LogNames::kIdleWait));
            batch.swap(m_queue);
            // Read under the lock: once false, no message can still be waiting unseen behind it.
            running = m_running;
        }
        for (const Entry &entry : std::as_const(batch)) {
            if (m_debugEcho)
                qDebug().noquote() << entry.message;
            out << formatLine(stampOf(entry.second), entry.message);
        }
        if (!batch.isEmpty()) {
            out.flush();
            checkWritten(out);
        }
        batch.clear();
    }

    // Drain whatever producers added after the last pass.
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_queue);
    }
    for (const Entry &entry : std::as_const(batch))
        out << formatLine(stampOf(entry.second), entry.message);

    out << formatLine(stampOf(QDateTime::currentSecsSinceEpoch()), LogNames::kThreadFinished);
    out.flush();
}
