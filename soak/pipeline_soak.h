#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "soak/pipeline_options.h"
#include "soak/punch_latency.h"
#include "soak/row_comparison.h"
#include "soak/server_seed.h"
#include "soak/soak_process.h"
#include "vantrel/codec/attendance_log.h"

namespace rollmere::soak {

// The whole pipeline on loopback: simulated terminals, one agent for the TCP terminals and one for
// the UDP terminals (with users of their own), and the reference server. Punches flow while
// processes are killed and restarted at random; then the server must come to hold exactly the rows
// the terminals' final logs give.
class PipelineSoak : public QObject
{
    Q_OBJECT

public:
    explicit PipelineSoak(PipelineOptions options, QObject *parent = nullptr);
    ~PipelineSoak() override;

    // Runs the soak, prints its table and stops every program it started. 0 when every row matched.
    QCoro::Task<int> run();
    // Ends the run early (Ctrl-C); everything is still stopped.
    void interrupt() { interrupted_ = true; }

private:
    struct Terminal
    {
        SoakProcess *process = nullptr;
        bool tcp = true;
        int firstUserId = 0;
        QString address;
        QString stateFile;
        std::size_t historySize = 0;
    };
    struct Agent
    {
        SoakProcess *process = nullptr;
        int firstUserId = 0;
    };
    struct Settled
    {
        RowComparison comparison;
        std::vector<vantrel::AttendanceLog> punches;
        std::size_t storedPunches = 0;
        std::optional<std::chrono::steady_clock::duration> took;
    };

    QCoro::Task<bool> startEverything();
    QCoro::Task<bool> startTerminal(std::size_t index);
    QCoro::Task<bool> startAgain(SoakProcess *process);
    QCoro::Task<> killAndRestart(SoakProcess *process, std::chrono::milliseconds pause, std::string kind);
    QCoro::Task<> restartAfterExit(SoakProcess *process);
    QCoro::Task<> pollServer();
    QCoro::Task<Settled> settle();
    QCoro::Task<> stopEverything();
    void punch();
    void fault();
    bool readTerminalLogs(std::vector<vantrel::AttendanceLog> &punches, std::size_t &stored);
    std::size_t recoveredPunches() const;
    void printTable(const Settled &settled, std::chrono::steady_clock::duration ran) const;
    void printServerFaults() const;
    void printEvidence(const Settled &settled) const;
    std::chrono::milliseconds around(std::chrono::milliseconds mean);
    QString path(const QString &name) const { return dir_.filePath(name); }

    PipelineOptions options_;
    std::mt19937_64 rng_;
    QTemporaryDir dir_;
    ServerSeed seed_;
    QUrl baseUrl_;
    SoakProcess *server_ = nullptr;
    std::vector<Terminal> terminals_;
    std::vector<Agent> agents_;
    std::set<SoakProcess *> busy_;
    int faultsInFlight_ = 0;
    bool polling_ = false;
    bool stopping_ = false;
    bool interrupted_ = false;
    std::string harnessError_;
    std::vector<QString> unexpectedExits_;
    std::size_t punchesSent_ = 0;
    std::map<std::string, int> faults_;
    PunchLatency latency_;
};

} // namespace rollmere::soak
