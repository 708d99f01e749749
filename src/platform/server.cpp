#include "platform/server.h"

#include <malloc.h>

#include "platform/log.h"
#include "platform/static_files.h"

namespace platform {

struct Server::Impl {
  std::unique_ptr<Site> site;
  httplib::Server http;
  int port = 0;
};

Server::Server() = default;
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

namespace {

// {{url.App.Index}} for every action whose route has no placeholder.
PageValue ActionUrls(const Router& router) {
  std::map<std::string, std::string, std::less<>> urls;
  for (const Route& route : router.routes()) {
    bool plain = true;
    for (const auto& seg : route.segments) plain = plain && seg.kind == RouteSegment::Kind::kLiteral;
    if (plain && route.args.empty()) urls.emplace(route.action, route.path);
  }
  return NestedValues(urls);
}

}  // namespace

Status Server::Create(const Config& config, const std::string& base_dir, ActionTable actions, Server* server) {
  auto impl = std::make_unique<Impl>();
  auto site = std::make_unique<Site>();
  site->config = &config;
  if (Status s = Router::Load(base_dir + "/conf/routes", &site->router); !s.ok()) return s;
  if (Status s = Views::Load(base_dir + "/views", &site->views); !s.ok()) return s;
  RegisterStaticFiles(&actions, base_dir);
  site->actions = std::move(actions);

  std::string secret = config.StringOr("app.secret", "");
  if (secret.empty()) {
    log::Warn("app.secret is not set: signing sessions with a random key; sessions end with the process");
    secret = RandomSecret();
  }
  site->signer = CookieSigner(secret);
  std::string prefix = config.StringOr("cookie.prefix", "MAILWEB");
  site->session_cookie = prefix + "_SESSION";
  site->flash_cookie = prefix + "_FLASH";
  site->errors_cookie = prefix + "_ERRORS";
  site->cookie_options.secure = config.BoolOr("cookie.secure", false);
  site->compress = config.BoolOr("results.compressed", false);
  site->locale = config.StringOr("i18n.default_language", "ja");
  site->action_urls = ActionUrls(site->router);

  const Site* shared = site.get();
  auto& http = impl->http;
  int64_t threads = config.IntOr("http.threads", 32);
  if (threads < 1) threads = 1;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  http.set_tcp_nodelay(true);  // without it every response waits on Nagle's algorithm
  http.set_payload_max_length(static_cast<size_t>(config.IntOr("http.max_body_bytes", 16 << 20)));
  auto plain = [shared](const httplib::Request& req, httplib::Response& res) { Handle(*shared, req, res, nullptr); };
  auto with_body = [shared](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { Handle(*shared, req, res, &reader); };
  http.Get(".*", plain);
  http.Options(".*", plain);
  http.Post(".*", with_body);
  http.Put(".*", with_body);
  http.Patch(".*", with_body);
  http.Delete(".*", with_body);
  // After a large request (a big member list): give the freed memory of every arena back to the system.
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) { if (req.body.size() + res.body.size() > (1u << 20)) malloc_trim(0); });

  impl->site = std::move(site);
  server->impl_ = std::move(impl);
  return Status::OK();
}

Status Server::Bind(const std::string& host, int port) {
  std::string address = host.empty() ? "0.0.0.0" : host;
  if (port == 0) {
    int bound = impl_->http.bind_to_any_port(address);
    if (bound < 0) return Status::Error("cannot listen on " + address);
    impl_->port = bound;
  } else {
    if (!impl_->http.bind_to_port(address, port)) {
      return Status::Error("cannot listen on " + address + ":" + std::to_string(port));
    }
    impl_->port = port;
  }
  return Status::OK();
}

int Server::port() const { return impl_->port; }

void Server::Serve() { impl_->http.listen_after_bind(); }

void Server::Stop() { impl_->http.stop(); }

const Site& Server::site() const { return *impl_->site; }

}  // namespace platform
