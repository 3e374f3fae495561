// The setup dialog's server check over HTTP.

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "corvanta_app/agent_setup.h"

namespace corvanta {
namespace {

// What a 200 answer's body holds: the model names, or nullopt when it is
// not the expected JSON.
std::optional<std::vector<std::string>> modelsIn(ModelBackend backend, const std::string& body) {
  std::optional<base::Json> json = base::tryParseJson(body);
  if (!json || !json->is_object()) return std::nullopt;
  const bool ollama = backend == ModelBackend::Ollama;
  const char* list = ollama ? "models" : "data";
  const char* name = ollama ? "name" : "id";
  // An answer without the list is not the expected JSON, while an empty list is a good answer and
  // gives an empty vector.
  if (!json->contains(list) || !(*json)[list].is_array()) return std::nullopt;
  std::vector<std::string> models;
  for (const base::Json& entry : (*json)[list]) {
    // An entry without a text name is passed over; it does not spoil the others.
    if (entry.is_object() && entry.contains(name) && entry[name].is_string()) {
      models.push_back(entry[name].get<std::string>());
    }
  }
  // Sorted so that the order does not hang on how the server lists them.
  std::sort(models.begin(), models.end());
  return models;
}

}  // namespace

std::string backendLabel(ModelBackend backend) {
  switch (backend) {
    case ModelBackend::Ollama:
      return "Ollama";
    case ModelBackend::LmStudio:
      return "LM Studio";
    case ModelBackend::OpenAi:
      return "OpenAI-compatible";
  }
  return {};
}

// The returned probe keeps a reference to the loop, which must outlive it and the checks it
// starts. The environment and the limits are kept as copies.
ModelServerProbe httpProbe(base::RunLoop& loop, EnvLookup env, ProbeLimits limits) {
  return [&loop, env = std::move(env), limits](ModelBackend backend, const std::string& urlText,
                                               const std::string& key, ProbeDone done) {
    const std::string label = backendLabel(backend);
    const bool ollama = backend == ModelBackend::Ollama;
    // For Ollama the typed URL is not looked at; the address comes from the environment lookup.
    std::string address = ollama ? ollamaUrl(env) : std::string(base::trim(urlText));
    // An empty field is enough for LM Studio, which gets this local address; an empty
    // OpenAI-compatible one is turned down below.
    if (address.empty() && backend == ModelBackend::LmStudio) address = "http://127.0.0.1:1234/v1";
    if (address.empty()) {
      // Posted to the loop instead of called in place, so the caller does not get its answer in
      // the middle of its own call.
      loop.post([done] { done(ServerProbe{"", {}, "Enter the server's /v1 URL."}); });
      return;
    }
    const QUrl url(QString::fromStdString(address + (ollama ? "/api/tags" : "/models")),
                   QUrl::StrictMode);
    // A valid QUrl can still lack a scheme or a host. "localhost:1234/v1" parses with the scheme
    // "localhost" and no host, and is refused here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
      loop.post([done, address] { done(ServerProbe{address, {}, address + " is not a URL."}); });
      return;
    }
    // Made for this one check and without a parent; the finished handler deletes it together with
    // the reply.
    auto* manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    // A redirect comes back as its own answer: the key never travels on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    const std::string_view trimmedKey = base::trim(key);
    if (!ollama && !trimmedKey.empty()) {
      request.setRawHeader("Authorization", QByteArray("Bearer ") +
                                                QByteArray::fromStdString(std::string(trimmedKey)));
    }
    QNetworkReply* reply = manager->get(request);
    // Shared by the handlers below so that they see the same timer; 0 means none is running.
    auto timer = std::make_shared<base::RunLoop::TimerId>(0);
    QPointer<QNetworkReply> watched(reply);
    const auto limitTo = [&loop, timer, watched](base::Duration span) {
      if (*timer != 0) loop.cancel(*timer);
      *timer = loop.startTimer(span, [timer, watched] {
        *timer = 0;
        // abort() makes the reply finish, so a timeout is reported by the finished handler too,
        // and done is called from one place.
        if (watched) watched->abort();
      });
    };
    // The limit is restarted by phase: connect runs until the request is sent, then head until the
    // headers are in. Each start cancels the one before.
    limitTo(limits.connect);
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [limitTo, limits] { limitTo(limits.head); });
    // The body gets as long as the head had.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [limitTo, limits] { limitTo(limits.head); });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [&loop, timer, reply, manager, backend, label, address, done] {
          if (*timer != 0) loop.cancel(*timer);
          *timer = 0;
          // The attribute is not valid when no HTTP answer came, for instance on a refused
          // connection; 0 stands for that below.
          const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
          const int status = statusValue.isValid() ? statusValue.toInt() : 0;
          const std::string body = reply->readAll().toStdString();
          // Inside the reply's own signal neither object may be deleted at once.
          reply->deleteLater();
          manager->deleteLater();
          ServerProbe probe{address, {}, std::nullopt};
          const std::string noAnswer =
              "No answer from " + label + " at " + address + ". Start it, then check again.";
          if (status == 200 && reply->error() == QNetworkReply::NoError) {
            // A 200 whose body is not a model list is told as no answer, since something else may
            // be listening there. An empty list is told apart: the server runs but has no models.
            if (auto models = modelsIn(backend, body)) {
              probe.models = std::move(*models);
              if (probe.models.empty()) {
                probe.problem = label + " is running at " + address + ", but has no models yet.";
              }
            } else {
              probe.problem = noAnswer;
            }
          } else if (status == 401 || status == 403) {
            // The header is there just when a key was sent, which tells a wrong key from a missing
            // one.
            probe.problem =
                label + " at " + address +
                (reply->request().hasRawHeader("Authorization") ? " refused the API key."
                                                                : " wants an API key.");
          } else if (status != 0) {
            probe.problem = label + " at " + address + " answered " + std::to_string(status) + ".";
          } else {
            probe.problem = noAnswer;
          }
          done(std::move(probe));
        });
  };
}

}  // namespace corvanta
