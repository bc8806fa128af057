#include "video_opener.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace Session {

struct VideoOpener::Job
{
    VideoRequest request;
    // Cleared by the opener's thread once superseded; read by the worker when its open is done.
    std::atomic<bool> wanted{true};
    // Set by the worker last, after outcome and video: from then on they are the opener's.
    std::atomic<bool> done{false};
    Outcome outcome;
    std::unique_ptr<OpenedVideo> video;
    std::thread worker;
};

VideoOpener::VideoOpener(Done done, QObject *parent) : QObject(parent), m_done(std::move(done)) {}

VideoOpener::~VideoOpener()
{
    m_current = nullptr;
    for (const std::unique_ptr<Job> &job : m_jobs)
        job->wanted = false;
    for (const std::unique_ptr<Job> &job : m_jobs)
        job->worker.join();
    // The notices the workers posted go with this object; the results go with the jobs.
}

const VideoRequest &VideoOpener::pending() const
{
    static const VideoRequest none;
    return m_current ? m_current->request : none;
}

void VideoOpener::open(const VideoRequest &request)
{
    cancel();
    auto job = std::make_unique<Job>();
    job->request = request;
    Job *j = job.get();
    QThread *home = thread();
    job->worker = std::thread([this, j, home] {
        auto video = std::make_unique<OpenedVideo>();
        Outcome outcome = OpenedVideo::open(j->request, *video);
        if (!j->wanted)
            video.reset(); // superseded: closed here, on the thread it was made on
        else
            video->moveToThread(home);
        j->outcome = std::move(outcome);
        j->video = std::move(video);
        j->done.store(true, std::memory_order_release);
        // Dropped with this object if it is gone by then; the destructor has joined us by then.
        QMetaObject::invokeMethod(this, &VideoOpener::collect, Qt::QueuedConnection);
    });
    m_jobs.push_back(std::move(job));
    m_current = j;
}

void VideoOpener::cancel()
{
    if (!m_current)
        return;
    m_current->wanted = false;
    m_current = nullptr;
}

void VideoOpener::collect()
{
    std::vector<std::unique_ptr<Job>> ended;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            (*it)->worker.join();
            ended.push_back(std::move(*it));
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    for (std::unique_ptr<Job> &job : ended) {
        if (job.get() != m_current)
            continue; // superseded after its worker looked: dropped here
        m_current = nullptr;
        // Last: the handler may open again, or run a box's event loop that collects again.
        m_done(job->request, job->outcome, std::move(job->video));
        break;
    }
}

} // namespace Session
