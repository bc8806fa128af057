#pragma once
// Opens a video off the thread that asks (a window must stay live while a file on a slow share or a
// heavy decode opens). Each open runs on a worker of its own; a newer open supersedes the one under
// way, whose result is then closed on its worker, or where it arrives, and never handed out. Made
// and used on one thread with an event loop; the result comes back there, its playback thread
// moved to it, and the destructor joins every worker, so nothing started here outlives the opener.

#include "panel_session.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace Session {

class VideoOpener : public QObject
{
    Q_OBJECT
  public:
    // The wanted open has ended: `video` holds the open when `outcome` is taken, else nothing.
    // Called from the event loop of the opener's thread.
    using Done = std::function<void(const VideoRequest &request, const Outcome &outcome,
                                    std::unique_ptr<OpenedVideo> video)>;

    explicit VideoOpener(Done done, QObject *parent = nullptr);
    // Drops every result and waits for every worker: an open blocked in its read holds this up
    // until the read returns.
    ~VideoOpener() override;

    // Starts the open of `request`; the one under way, if any, is superseded.
    void open(const VideoRequest &request);
    // The open under way is no longer wanted; its result is dropped.
    void cancel();
    // An open is under way whose result will be handed out, and what it opens.
    bool busy() const { return m_current != nullptr; }
    const VideoRequest &pending() const;
    // Workers not yet joined, wanted or superseded (for tests).
    int workers() const { return int(m_jobs.size()); }

  private:
    struct Job;
    // Joins the workers that have ended, and hands out the wanted result among them.
    void collect();

    Done m_done;
    std::vector<std::unique_ptr<Job>> m_jobs;
    Job *m_current = nullptr;
};

} // namespace Session
