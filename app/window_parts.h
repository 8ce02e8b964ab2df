// The parts that follow the main window's readings: the statistics and lot launchers always, the
// publisher
// when cfg.ini has an [mqtt] section. Made after the window and gone before it.
#pragma once

#include "ReadingObserver.h"
#include "Vcl.h"
#include "lot_launcher.h"
#include "reading.h"
#include "stats_launcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AuditSession;
class MqttPublisher;
class TForm1;
class TIniFile;
struct MqttKeys;

class TWindowParts : public TReadingObserver {
public:
    // Reads [mqtt] from the window's settings file; bad values go to its status line.
    explicit TWindowParts(TForm1& Form);
    ~TWindowParts() override;
    TWindowParts(const TWindowParts&) = delete;
    TWindowParts& operator=(const TWindowParts&) = delete;

    void ReadingShown(const ShownReading& Reading) override;
    void ReadingsDropped(std::uint64_t Total, const std::string& Notice) override;

    // The run's readings and their statistics window, opened from the LED panel or with Ctrl+T.
    StatsLauncher& Statistics() { return statistics; }
    // The lot window, opened from the same context menu or with Ctrl+L.
    LotLauncher& Lots() { return lots; }
    // Where the readings are published; none without an [mqtt] section in cfg.ini.
    MqttPublisher* Publisher() const;

    // Exports from the statistics windows are entered in the audit trail, and its seals are
    // published as witnesses. The audit outlives the parts.
    void ReportTo(AuditSession& Audit);

private:
    TForm1& form;
    StatsLauncher statistics;
    LotLauncher lots;
    LotHooks lotHooks;
    AuditSession* audit = nullptr;

    // False when cfg.ini has no [mqtt] key at all.
    bool readMqttKeys(const TIniFile& ini, MqttKeys& keys) const;
    void startPublishing(const MqttKeys& keys);
    void publishingProblem(const std::string& problem);
    // Ends the publishing once the window has closed its port: readings it could neither publish
    // nor keep are counted in a box while the window is still there.
    void closePublishing();
    std::unique_ptr<MqttPublisher> publisher;
    // Runs only while publishing: the statistics window and the status bar's field follow the
    // broker's state by it.
    TTimer publishingStateTimer;
    std::string publishingStateShown;
    void showPublishingState();
    // The publishing notices so far (GBK), newest last: bad [mqtt] values found at start-up and
    // the publisher's problems, for the status bar's field.
    std::vector<std::string> publishingNotices;
    // [mqtt] values that keep the publisher from connecting.
    bool publishingMisconfigured = false;
    void addPublishingNotice(const std::string& Gbk);
    void showPublishingField();
    // Gone with these parts: a task posted from the publisher's thread finds them gone.
    std::shared_ptr<int> partsAlive = std::make_shared<int>();
};
