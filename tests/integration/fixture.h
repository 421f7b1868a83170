#pragma once

// A real mireo_devserver per test class, and clients signed in through its
// development route.
#include <exception>
#include <memory>
#include <optional>

#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <QCoroTask>

#include <supabase/client.h>

namespace it {

constexpr auto kKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

// QCoro::waitFor never returns when the task throws; these rethrow.
template <class T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, bool* done) {
    try {
        auto result = co_await std::move(task);
        value->emplace(std::move(result));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
template <class T> T await(QCoro::Task<T> task, int timeoutMs = 30000) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    settle(std::move(task), &value, &error, &done);
    if (!QTest::qWaitFor([&done] { return done; }, timeoutMs))
        throw std::runtime_error("task did not finish");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
QCoro::Task<bool> asBool(QCoro::Task<> task);
inline void await(QCoro::Task<> task, int timeoutMs = 30000) { await(asBool(std::move(task)), timeoutMs); }

/// The error a task raises; fails the test when it raises none.
template <class T> supabase::Error errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const supabase::Error& e) {
        return e;
    }
    throw std::runtime_error("expected a supabase::Error");
}

class DevServer {
  public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    [[nodiscard]] bool running() const { return url.isValid(); }
    /// POST /_dev/<name> with `body`; the reply's JSON.
    QJsonValue dev(const QString& name, const QJsonObject& body = {});
    /// A client of this server; signed in as `who` ("me", "partner", "other") unless empty.
    std::unique_ptr<supabase::Client> client(const QString& who, supabase::ClientOptions options = {});
    /// The session JSON the development route issues for `who`.
    QJsonObject session(const QString& who);

    QUrl url;
    QJsonObject seed; ///< me, partner, couple_id, other_couple_id, other_user

  private:
    QProcess process_;
};

} // namespace it
