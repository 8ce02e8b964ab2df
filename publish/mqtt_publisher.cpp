#include "mqtt_publisher.h"

#include "backlog_opening.h"
#include "broker_session.h"
#include "reading_json.h"
#include "refusal_pause.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t Window = BrokerSession::Window;
// Readings that keep coming go to the client in batches, once a second with the sync: at 50 a
// second each wake-up of our thread and Paho's costs more than the readings it sends. A second is
// nothing to a consumer of a stream and never touches the weighing; what is kept is on disk anyway.
constexpr auto GatherTime = std::chrono::seconds(1);
// Readings enough to go at once, without waiting for the gather.
constexpr std::uint64_t BigBatch = 64;
// A power cut loses at most this much of what was kept.
constexpr auto SyncInterval = std::chrono::seconds(1);
// A sync this close to due is done by a pass that is awake anyway: the gather's end and the sync
// then share one wake-up instead of drifting apart into two.
constexpr auto SyncEarly = std::chrono::milliseconds(500);
// With nothing to send or sync our thread waits for a reading or a connection, and wakes this
// seldom besides.
constexpr auto IdleWake = std::chrono::seconds(60);
// A count of dropped readings is told at most this often while they keep being dropped.
constexpr auto DropReportInterval = std::chrono::seconds(60);
// Leaves the rest of the close's second to the thread's last steps.
constexpr auto SessionCloseBudget = std::chrono::milliseconds(500);
// At a close, readings that memory alone holds go out for this long at most, before the session's
// close waits for their acknowledgements.
constexpr auto MemorySendBudget = std::chrono::milliseconds(250);
// While readings go out at a close, our thread looks for acknowledgements this often.
constexpr auto CloseStep = std::chrono::milliseconds(20);

} // namespace

struct MqttPublisher::Impl {
    MqttSettings settings;
    bool connect;
    std::function<void(const std::string&)> report;

    OpenedBacklog opened;
    std::unique_ptr<BrokerSession> session;

    mutable std::mutex lock;
    mutable std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    // Our thread waits for readings: the next one wakes it.
    bool wantsReadings = false;
    // The last seq our thread has seen into the backlog.
    std::uint64_t seenThrough = 0;
    mutable std::condition_variable seen;
    std::set<std::string> reported;
    // The latest witness the broker has not taken yet.
    std::optional<std::string> witnessWaiting;
    // Lots' verdicts not yet with the client, by lot id, and who is told of their delivery.
    std::map<std::string, std::string> verdictsWaiting;
    std::function<void(const std::string&)> verdictDelivered;
    std::thread worker;

    // What our thread alone keeps of the sending.
    std::uint64_t connection = 0;
    std::deque<std::uint64_t> inFlight;
    std::set<std::uint64_t> acknowledged;
    // Verdicts with the client on the current connection.
    std::map<std::string, std::string> verdictsSent;
    // Every seq up to this one is acknowledged, and up to `removedThrough` gone from the spool.
    std::uint64_t acknowledgedThrough = 0;
    std::uint64_t removedThrough = 0;
    std::uint64_t sentThrough = 0;
    // An earlier version's spool is emptied into the current table before anything is sent.
    bool earlierTakenIn = true;
    Clock::time_point lastSync = Clock::now();
    Clock::time_point lastDropReport{};
    // Readings that memory alone held at the close, neither published nor kept.
    std::uint64_t lostAtClose = 0;

    void reportOnce(const std::string& kind, const std::string& text) {
        {
            std::lock_guard guard(lock);
            if (!reported.insert(kind).second)
                return;
        }
        report(text);
    }
    void allowReport(const std::string& kind) {
        std::lock_guard guard(lock);
        reported.erase(kind);
    }
    void wakeUp() {
        {
            std::lock_guard guard(lock);
            woken = true;
        }
        wake.notify_one();
    }

    Backlog& backlog() { return *opened.backlog; }
    void run();
    void prepare();
    void takeAcknowledgements();
    bool sendMore();
    void tellDrops();
    void sendWitness();
    void sendVerdicts();
    void takeDeliveredVerdicts();
    void retrySpool();
    void sendFromMemory();
    void finish();
};

MqttPublisher::MqttPublisher(MqttSettings settings, bool connect,
                             std::function<void(const std::string&)> report)
    : impl(std::make_unique<Impl>()) {
    impl->settings = std::move(settings);
    impl->connect = connect;
    impl->report = std::move(report);
    impl->opened =
        openBacklog(impl->settings, [this](const std::string& kind, const std::string& text) {
            impl->reportOnce(kind, text);
        });
    if (!impl->opened.backlog)
        return;
    impl->seenThrough = impl->backlog().lastSeq();
    // Made here, started on our thread: state() reads it from any thread.
    BrokerSession::Hooks hooks;
    hooks.reportOnce = [this](const std::string& kind, const std::string& text) {
        impl->reportOnce(kind, text);
    };
    hooks.allowReport = [this](const std::string& kind) { impl->allowReport(kind); };
    hooks.wake = [this] { impl->wakeUp(); };
    impl->session = std::make_unique<BrokerSession>(impl->settings, std::move(hooks));
    impl->worker = std::thread([this] { impl->run(); });
}

MqttPublisher::~MqttPublisher() {
    close();
}

std::uint64_t MqttPublisher::close() {
    if (impl->worker.joinable()) {
        {
            std::lock_guard guard(impl->lock);
            impl->stopping = true;
        }
        impl->wake.notify_one();
        impl->worker.join();
    }
    return impl->lostAtClose;
}

void MqttPublisher::publish(const ShownReading& reading) {
    if (reading.kind != ReplyKind::weight || !impl->opened.backlog)
        return;
    impl->backlog().add([&](std::uint64_t seq) { return readingJson(reading, seq); });
    {
        std::lock_guard guard(impl->lock);
        if (!impl->wantsReadings)
            return;
        impl->wantsReadings = false;
        impl->woken = true;
    }
    impl->wake.notify_one();
}

void MqttPublisher::witness(const std::string& payload) {
    std::lock_guard guard(impl->lock);
    impl->witnessWaiting = payload;
    impl->woken = true;
    impl->wake.notify_one();
}

void MqttPublisher::lotVerdict(const std::string& lotId, const std::string& payload) {
    std::lock_guard guard(impl->lock);
    impl->verdictsWaiting[lotId] = payload;
    impl->woken = true;
    impl->wake.notify_one();
}

void MqttPublisher::onLotVerdictDelivered(std::function<void(const std::string&)> delivered) {
    std::lock_guard guard(impl->lock);
    impl->verdictDelivered = std::move(delivered);
}

PublishingState MqttPublisher::state() const {
    PublishingState s;
    if (!impl->opened.backlog) {
        s.heldElsewhere = impl->opened.lock && impl->opened.lock->heldElsewhere();
        return s;
    }
    s.connected = impl->session->connected();
    s.pending = impl->opened.backlog->held();
    s.dropped = impl->opened.backlog->dropped();
    s.inMemory = impl->opened.backlog->inMemory();
    s.diskFull = impl->opened.backlog->diskFull();
    return s;
}

bool MqttPublisher::waitHandedOn(std::chrono::milliseconds deadline) const {
    if (!impl->opened.backlog)
        return true;
    const std::uint64_t last = impl->opened.backlog->lastSeq();
    std::unique_lock guard(impl->lock);
    impl->woken = true;
    impl->wake.notify_one();
    return impl->seen.wait_for(guard, deadline, [&] { return impl->seenThrough >= last; });
}

void MqttPublisher::Impl::prepare() {
    if (Spool* spool = backlog().spool()) {
        spool->countKept();
        earlierTakenIn = spool->takeInEarlierReadings();
    }
    if (connect)
        session->start();
}

void MqttPublisher::Impl::run() {
    // Named for `top -H` and for tests, which look for its wake-ups.
    pthread_setname_np(pthread_self(), "wd-publish");
    prepare();
    Clock::time_point lastSend{};
    RefusalPause refusals;
    Clock::time_point retryAt{};
    std::unique_lock guard(lock);
    for (;;) {
        guard.unlock();
        const std::uint64_t last = backlog().lastSeq();
        retrySpool();
        backlog().applyBound();
        tellDrops();
        if (!earlierTakenIn)
            earlierTakenIn = backlog().spool()->takeInEarlierReadings();
        const bool online = session->connected() && earlierTakenIn;
        takeAcknowledgements();
        if (online) {
            sendWitness();
            sendVerdicts();
        }
        // A few readings wait for the gather to end; a backlog goes as fast as the window allows.
        if (online && Clock::now() >= retryAt &&
            (Clock::now() - lastSend >= GatherTime || last - sentThrough >= BigBatch)) {
            const auto before = sentThrough;
            const bool refused = !sendMore();
            if (sentThrough != before) {
                lastSend = Clock::now();
                refusals.accepted();
            }
            if (refused) {
                refusals.refused();
                retryAt = Clock::now() + refusals.pause();
            }
        }
        if (Clock::now() - lastSync >= SyncInterval - SyncEarly) {
            if (Spool* spool = backlog().spool())
                spool->sync();
            backlog().syncReserve();
            lastSync = Clock::now();
        }
        guard.lock();
        seenThrough = std::max(seenThrough, last);
        seen.notify_all();
        if (stopping)
            break;
        if (woken) {
            woken = false;
            continue;
        }
        // A batch of acknowledgements, connections and a close wake us; so does the next reading
        // once we have sent all, and the sync's second while anything waits for it.
        auto until = lastSync + SyncInterval;
        const bool unsent = sentThrough < backlog().lastSeq();
        if (online && inFlight.size() < Window) {
            // While readings keep coming, the gather's end finds the next ones without a wake-up
            // per reading; only a stream that paused needs its next reading to wake us.
            if (unsent || Clock::now() - lastSend < GatherTime)
                until = std::min(until, std::max(lastSend + GatherTime, retryAt));
            else
                wantsReadings = true;
        }
        // A program left open all day with no readings, or with the broker away, has our thread
        // wake for nothing: the next reading or connection wakes it instead.
        const Spool* spool = backlog().spool();
        if (inFlight.empty() && (!online || !unsent) && earlierTakenIn &&
            !backlog().waitingForSpool() && !(spool && spool->unsynced())) {
            until = Clock::now() + IdleWake;
            wantsReadings = true;
        }
        wake.wait_until(guard, until, [this] { return woken || stopping; });
        wantsReadings = false;
        woken = false;
    }
    guard.unlock();
    finish();
}

void MqttPublisher::Impl::sendWitness() {
    std::optional<std::string> payload;
    {
        std::lock_guard guard(lock);
        payload.swap(witnessWaiting);
    }
    if (!payload || session->sendRetained(settings.topic + "/chain", *payload))
        return;
    std::lock_guard guard(lock);
    if (!witnessWaiting)
        witnessWaiting = std::move(payload);
}

void MqttPublisher::Impl::sendVerdicts() {
    std::map<std::string, std::string> verdicts;
    {
        std::lock_guard guard(lock);
        verdicts.swap(verdictsWaiting);
    }
    for (auto& [lotId, payload] : verdicts) {
        if (session->sendRetainedTracked(settings.topic + "/lot/" + lotId, payload, lotId)) {
            verdictsSent[lotId] = std::move(payload);
            continue;
        }
        std::lock_guard guard(lock);
        // A newer verdict handed in meanwhile stays.
        verdictsWaiting.try_emplace(lotId, std::move(payload));
    }
}

void MqttPublisher::Impl::takeDeliveredVerdicts() {
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard guard(lock);
        tell = verdictDelivered;
    }
    for (const auto& lotId : session->takeDelivered()) {
        verdictsSent.erase(lotId);
        if (tell)
            tell(lotId);
    }
}

void MqttPublisher::Impl::takeAcknowledgements() {
    // Before a new connection is looked at: a verdict delivered on the old one is not sent again.
    takeDeliveredVerdicts();
    if (session->connection() != connection) {
        // A new connection: what was in flight on the old one is sent again.
        connection = session->connection();
        inFlight.clear();
        acknowledged.clear();
        sentThrough = acknowledgedThrough;
        std::lock_guard guard(lock);
        for (auto& [lotId, payload] : verdictsSent)
            verdictsWaiting.try_emplace(lotId, std::move(payload));
        verdictsSent.clear();
    }
    for (const auto seq : session->takeAcknowledged())
        acknowledged.insert(seq);
    while (!inFlight.empty() && acknowledged.erase(inFlight.front()) > 0) {
        acknowledgedThrough = inFlight.front();
        inFlight.pop_front();
    }
    if (acknowledgedThrough > removedThrough) {
        backlog().removeThrough(acknowledgedThrough);
        removedThrough = acknowledgedThrough;
    }
}

// False when the client refused a reading.
bool MqttPublisher::Impl::sendMore() {
    // Every reading is numbered below the backlog's last seq: with all of them sent, a query of
    // the spool would find nothing.
    if (inFlight.size() >= Window || sentThrough >= backlog().lastSeq())
        return true;
    const std::uint64_t kept = backlog().keptThrough();
    // Every reading up to `kept` had its number recorded before it was held: synced now, those
    // in memory may go.
    backlog().syncReserve();
    const auto found = backlog().after(sentThrough, Window - inFlight.size());
    if (found.empty()) {
        // Nothing is held above what went out: the readings up to `kept` were acknowledged or
        // dropped, most often before a restart. Waiting for them would never end.
        if (!backlog().withheld())
            sentThrough = std::max(sentThrough, kept);
        return true;
    }
    for (const auto& reading : found) {
        if (!session->send(reading.seq, reading.payload))
            return false;
        inFlight.push_back(reading.seq);
        sentThrough = reading.seq;
    }
    return true;
}

// The first drop is told when it happens; the count once the broker is there to take the rest,
// and again at most once a minute while drops go on.
void MqttPublisher::Impl::tellDrops() {
    if (backlog().dropped() == 0)
        return;
    reportOnce("backlog", "发布：积压已满，丢弃最早的读数");
    if (!session->connected() || Clock::now() - lastDropReport < DropReportInterval)
        return;
    if (const auto count = backlog().takeUntoldDrops()) {
        lastDropReport = Clock::now();
        report("发布：积压已满，已丢弃最早的 " + std::to_string(count) + " 条读数");
    }
}

// A spool that takes readings again is told, so that a disk that fills once more is told too.
void MqttPublisher::Impl::retrySpool() {
    if (!backlog().moveToSpool())
        return;
    allowReport("spool");
    report("发布：" + settings.stateFolder + "/spool.db 又能写入，内存中的读数已存入");
}

// Readings that memory alone holds would be lost by the close: they go out in seq order, behind
// whatever the spool holds, for as long as the close allows.
void MqttPublisher::Impl::sendFromMemory() {
    const auto until = Clock::now() + MemorySendBudget;
    while (backlog().inMemory() > 0 && session->connected() && Clock::now() < until) {
        sendMore();
        {
            std::unique_lock guard(lock);
            wake.wait_until(guard, std::min(until, Clock::now() + CloseStep),
                            [this] { return woken; });
            woken = false;
        }
        takeAcknowledgements();
    }
}

void MqttPublisher::Impl::finish() {
    // Room may be back: the spool keeps what memory holds for the next start.
    retrySpool();
    takeAcknowledgements();
    // The seal made at the close goes out with it, and a lot closed just before.
    if (session->connected()) {
        sendWitness();
        sendVerdicts();
    }
    sendFromMemory();
    session->close(SessionCloseBudget);
    takeAcknowledgements();
    lostAtClose = backlog().inMemory();
    if (lostAtClose > 0)
        report("发布：关闭时 " + std::to_string(lostAtClose) +
               " 个读数只在内存中（磁盘无法写入），未能发布，已丢失");
    if (const auto count = backlog().takeUntoldDrops())
        report("发布：积压已满，已丢弃最早的 " + std::to_string(count) + " 条读数");
    backlog().recordLastSeq();
    if (Spool* spool = backlog().spool())
        spool->syncLog();
}
