/*
 * Keeps secrets in the system keychain through asynchronous jobs, and on top of that stores one
 * API key for each model backend. Each keychain call builds a job, and runJob configures and
 * starts it and passes the finished job to a handler that turns its error code into a result. A
 * flag shared with the running jobs silences their callbacks once the owner is destroyed.
 */
#include "corvanta_app/credentials.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QObject>
#include <QtCore/QString>

#include <utility>

#include "base/log.h"
#include "base/text.h"

namespace corvanta {
namespace {

const QString kKeychainService = QStringLiteral("vemilota");

base::Error keychainError(const QKeychain::Job& job) {
  return base::Error{"keychain", job.errorString().toStdString()};
}

// Sets up a job shared by the three calls: no plain-file fallback, deleted
// once finished, and `finished` called only while the owner lives.
template <typename JobType, typename Finished>
void runJob(JobType* job, const std::string& key, std::shared_ptr<bool> alive, Finished finished) {
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(key));
  QObject::connect(
      job, &QKeychain::Job::finished, job,
      [alive = std::move(alive), finished = std::move(finished)](QKeychain::Job* done) {
        // The job holds its own share of the flag, so this test is valid even after the owner is
        // gone. In that case the caller's callback is never called.
        if (!*alive) return;
        finished(*static_cast<JobType*>(done));
      });
  job->start();
}

}  // namespace

KeychainCredentials::KeychainCredentials() : _alive(std::make_shared<bool>(true)) {}

// Jobs already started are not cancelled; a write may still reach the keychain, but nobody is
// told.
KeychainCredentials::~KeychainCredentials() { *_alive = false; }

void KeychainCredentials::read(const std::string& key, ReadDone done) {
  runJob(new QKeychain::ReadPasswordJob(kKeychainService), key, _alive,
         [done = std::move(done)](QKeychain::ReadPasswordJob& job) {
           // A missing entry is a successful read of an empty optional, which lets callers tell
           // "nothing stored" from a keychain failure.
           if (job.error() == QKeychain::EntryNotFound) {
             done(std::optional<std::string>());
           } else if (job.error() != QKeychain::NoError) {
             done(tl::unexpected(keychainError(job)));
           } else {
             done(std::optional<std::string>(job.textData().toStdString()));
           }
         });
}

void KeychainCredentials::write(const std::string& key, const std::string& value, WriteDone done) {
  auto* job = new QKeychain::WritePasswordJob(kKeychainService);
  // The value has to be set before runJob, which starts the job.
  job->setTextData(QString::fromStdString(value));
  runJob(job, key, _alive, [done = std::move(done)](QKeychain::WritePasswordJob& finished) {
    if (finished.error() != QKeychain::NoError) {
      done(tl::unexpected(keychainError(finished)));
      return;
    }
    done({});
  });
}

void KeychainCredentials::remove(const std::string& key, WriteDone done) {
  runJob(new QKeychain::DeletePasswordJob(kKeychainService), key, _alive,
         [done = std::move(done)](QKeychain::DeletePasswordJob& job) {
           // Removing an entry that does not exist counts as success, so removal can be repeated.
           if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
             done(tl::unexpected(keychainError(job)));
             return;
           }
           done({});
         });
}

std::string Credentials::modelServerKey(ModelBackend backend) {
  return "model_server." + std::string(backendWord(backend)) + ".api_key";
}

void Credentials::modelServerApiKey(ModelBackend backend, std::function<void(std::string)> done) {
  const std::string key = modelServerKey(backend);
  // The callback captures the entry name and not this object, so it does not depend on the
  // Credentials object still existing. A failed read is logged with the entry name, then answered
  // with an empty string just like a missing key.
  _store.read(key, [key, done = std::move(done)](base::Result<std::optional<std::string>> read) {
    if (!read) {
      base::logger("corvanta.credentials")
          ->warn("reading {} from the keychain failed: {}", key, read.error().message);
      done("");
      return;
    }
    done(read->has_value() ? std::string(base::trim(**read)) : std::string());
  });
}

void Credentials::setModelServerApiKey(ModelBackend backend, std::string_view key,
                                       SecretStore::WriteDone done) {
  const std::string_view trimmed = base::trim(key);
  // A key that is empty after trimming deletes the entry instead of storing a blank one.
  if (trimmed.empty()) {
    _store.remove(modelServerKey(backend), std::move(done));
    return;
  }
  _store.write(modelServerKey(backend), std::string(trimmed), std::move(done));
}

}  // namespace corvanta
