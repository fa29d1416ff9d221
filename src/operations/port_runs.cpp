#include "operations/port_runs.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vmtr {

namespace {

PortResult Attempt(PortSession& session, const std::function<PortResult(PortSession&)>& work) {
    try {
        session.Open();
        return work(session);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        PortResult failed;
        failed.error = e.what();
        failed.fileFailed = ConcernsAFile(e);
        return failed;
    }
}

}  // namespace

std::vector<PortResult> RunOnPorts(const std::vector<PortAddress>& ports, const PortRunsSetup& setup,
                                   const std::function<PortResult(PortSession&)>& work,
                                   const std::function<void(const PortResult&)>& done) {
    const std::unique_ptr<InterruptWatch> watch = setup.watchStops();
    std::vector<std::unique_ptr<PortSession>> sessions;
    for (const PortAddress& port : ports)
        sessions.push_back(std::make_unique<PortSession>(port, setup.observer, setup.trace, setup.connectTimeout));
    std::vector<PortResult> results(ports.size());
    std::mutex telling;  // `done` is told one result at a time
    std::atomic<size_t> finished{0};
    auto finish = [&](size_t at, PortResult result) {
        result.port = ports[at].name;
        result.device = ports[at].path;
        {
            std::lock_guard lock(telling);
            done(result);
        }
        results[at] = std::move(result);
        ++finished;
        watch->Wake();
    };
    std::vector<std::thread> threads;
    for (size_t at = 0; at < sessions.size(); ++at) {
        PortSession* session = sessions[at].get();
        try {
            threads.emplace_back([&, at, session] {
                PortResult result;
                try {
                    result = Attempt(*session, work);
                } catch (const Interrupted& e) {
                    result.interrupted = true;
                    result.error = session->Name() + ": " + e.what();
                }
                session->Close();  // released as soon as its work ends
                setup.observer.ProgressDone(session->Name());
                finish(at, std::move(result));
            });
        } catch (const std::system_error& e) {
            // The system has no thread for this port: its run fails with
            // the system's text; the others go on, and are waited for.
            PortResult failed;
            failed.error = session->Name() + ": cannot start its run: " + e.code().message();
            finish(at, std::move(failed));
        }
    }

    bool interrupted = false;
    std::exception_ptr waitFailed;
    while (finished < sessions.size()) {
        bool stopAsked = false;
        try {
            stopAsked = watch->Wait();
        } catch (const std::system_error&) {
            // Unable to wait for a request to stop, the runs are not left
            // unwatched: they stop, and the failure is raised once their
            // threads end.
            waitFailed = std::current_exception();
            for (auto& session : sessions) session->Stop();
            break;
        }
        if (!stopAsked) continue;
        // A second request: the runs have not ended on the first; end now.
        if (interrupted && setup.secondStop) setup.secondStop();
        interrupted = true;
        for (auto& session : sessions) session->Stop();
    }
    for (std::thread& thread : threads) thread.join();
    if (waitFailed) std::rethrow_exception(waitFailed);
    if (interrupted) throw Interrupted();
    return results;
}

}  // namespace vmtr
