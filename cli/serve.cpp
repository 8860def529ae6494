// kelvara serve: a local HTTP server for the page in cli/web (built into the
// binary) and a JSON API whose every computation is a subcommand's run_*
// function writing into memory: the numbers, warnings, CSV text and error
// messages are those of the command line.
//
// A server is a door, so: loopback unless --host says otherwise; requests
// whose Host header names another address are refused (DNS rebinding), and
// so are cross-origin ones; materials come from the library by name, never
// from a path a request names; bodies, points and computations at once are
// bounded; a computation whose client has gone away is cancelled.
#include "serve.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emittance.h"
#include "fit.h"
#include "kelvara/frontend/frontend.h"
#include "kelvara/frontend/materials/material_library.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/stack/params.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"
#include "output.h"
#include "shared.h"
#include "web_assets.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;
using nlohmann::json;

// JSON text of anything a request brought: bytes that are not UTF-8 (a lone
// surrogate escape decodes to such) become U+FFFD instead of an exception.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

// Points one request may ask for: a 1000-point spectrum takes milliseconds,
// the caps a few seconds of every core.
constexpr std::size_t kMaxPoints = 200000;              // rta, nk
constexpr std::size_t kMaxHemisphericalPoints = 20000;  // hemi: 180 angles each
constexpr std::size_t kMaxTemperatures = 2000;          // emittance, pyrometer
constexpr std::size_t kMaxDataRows = 20000;             // fit

// A bad request: HTTP 400 with the message and the field it concerns.
struct RequestError {
  std::string field;
  std::string message;
};

// ---------------------------------------------------------------- clients

// The connection a request came on, found by its two ends, so that a long
// computation can notice that its client has gone (closed the page, sent a
// newer edit) and stop.
int connection_socket(const httplib::Request& request) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1, matches = 0;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    sockaddr_storage peer{}, local{};
    socklen_t peer_length = sizeof peer, local_length = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
    auto port_of = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    if (port_of(peer) == request.remote_port && port_of(local) == request.local_port) {
      found = fd;
      ++matches;
    }
  }
  ::closedir(fds);
  return matches == 1 ? found : -1;
}

class Client {
 public:
  explicit Client(const httplib::Request& request) : fd_(connection_socket(request)) {}

  // False once the peer has closed the connection; looks at most every 20 ms
  // (the engine asks from every worker thread).
  bool alive() {
    if (gone_.load()) return false;
    if (fd_ < 0) return true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = last_look_.load();
    if (now - last < 20'000'000 || !last_look_.compare_exchange_strong(last, now)) return true;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0) {
      char byte;
      if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
        gone_.store(true);
    }
    return !gone_.load();
  }

 private:
  int fd_;
  std::atomic<bool> gone_{false};
  std::atomic<long long> last_look_{0};
};

// ---------------------------------------------------------------- state

struct Counters {
  // cancelled: stopped before the end because the client went away (while
  // computing or while waiting its turn); abandoned: finished for nobody.
  std::atomic<long> running{0}, waiting{0}, completed{0}, cancelled{0}, abandoned{0}, refused{0};
};

// At most `limit` computations at once; the others wait their turn (or
// leave when their client does).
class Gate {
 public:
  explicit Gate(unsigned limit) : free_(limit) {}
  bool enter(Client& client) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (free_ == 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      if (free_ == 0 && !client.alive()) return false;
    }
    --free_;
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned free_;
};

struct Server {
  ServeOptions options;
  CommonOptions common;  // threads, extrapolation defaults
  int port = 0;
  std::set<std::string> host_names;  // lower case, without the port
  bool any_address = false;          // 0.0.0.0 / ::: any address literal is ours
  Gate gate;
  Counters counters;

  explicit Server(const ServeOptions& o) : options(o), gate(std::max(1u, o.jobs)) {}
};

// ---------------------------------------------------------------- requests

bool is_address_literal(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

// Whether the Host header names the address served: a page of another name
// that resolves here (DNS rebinding) is refused.
bool host_allowed(const Server& server, const std::string& header) {
  std::string host = header;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port = "80";
  const auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (port != std::to_string(server.port)) return false;
  if (server.host_names.count(host) != 0) return true;
  return server.any_address && is_address_literal(host);
}

json error_body(const std::string& field, const std::string& message) {
  return json{{"error", message}, {"field", field}};
}

void send_error(httplib::Response& response, int status, const std::string& field, const std::string& message,
                int layer = -1) {
  response.status = status;
  json body = error_body(field, message);
  if (layer >= 0) body["layer"] = layer;
  response.set_content(dump(body) + "\n", "application/json; charset=utf-8");
}

// The field of the request a message of the command line concerns: its
// option ("--wavelength: ..." -> wavelength), else the stack.
std::string field_of(const std::string& message, const std::string& fallback) {
  if (message.rfind("--", 0) == 0) {
    std::size_t end = 2;
    while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-'))
      ++end;
    std::string field = message.substr(2, end - 2);
    std::replace(field.begin(), field.end(), '-', '_');
    return field == "fix" ? "fixed" : field;
  }
  if (message.rfind("give --reading", 0) == 0) return "reading";
  if (message.rfind("no stack", 0) == 0) return "stack";
  if (message.rfind("no value for parameter", 0) == 0) return "fit";
  return fallback;
}

// Texts of a request parsed as files are named in messages by their given
// names: name -> the field that held the text.
using Sources = std::map<std::string, std::string>;

std::string input_field(const fe::InputError& e, const std::string& fallback, const Sources& sources) {
  const std::string& source = e.source();
  if (source == "--stack" || source == "stack") return "stack";
  if (source == "MATERIAL") return "material";
  if (const auto named = sources.find(source); named != sources.end()) return named->second;
  if (source.rfind("--", 0) == 0) return field_of(source + ":", fallback);
  return fallback;
}

// A value of the request as the text the command line would be given: a
// string as it is, a number in its shortest form, a list joined by commas.
std::string text_of(const json& body, const char* key, const std::string& fallback = {}) {
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return fallback;
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number()) return number_text(found->get<double>());
  if (found->is_array()) {
    std::string text;
    for (const auto& item : *found) {
      if (!item.is_number() && !item.is_string())
        throw RequestError{key, std::string(key) + ": expected numbers or text in the list"};
      text +=
          (text.empty() ? "" : ",") + (item.is_number() ? number_text(item.get<double>()) : item.get<std::string>());
    }
    return text;
  }
  throw RequestError{key, std::string(key) + ": expected a string or a number"};
}

double number_of(const json& body, const char* key, double fallback) {
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return fallback;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) {
    const std::string text = found->get<std::string>();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size()) return value;
  }
  throw RequestError{key, "--" + std::string(key) + ": " + dump(*found) + " is not a number"};
}

bool flag_of(const json& body, const char* key) {
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return false;
  if (!found->is_boolean()) throw RequestError{key, std::string(key) + ": expected true or false"};
  return found->get<bool>();
}

std::string choice_of(const json& body, const char* key, const std::string& fallback,
                      const std::vector<std::string>& choices) {
  const std::string value = text_of(body, key, fallback);
  std::string known;
  for (const std::string& c : choices) {
    if (value == c) return value;
    known += (known.empty() ? "" : ",") + c;
  }
  // Worded as the command line's option check words it.
  std::string option(key);
  std::replace(option.begin(), option.end(), '_', '-');
  throw RequestError{key, "--" + option + ": " + value + " not in {" + known + "}"};
}

void read_stack_field(const json& body, StackOptions& stack) {
  const auto found = body.find("stack");
  if (found == body.end() || found->is_null()) return;  // the command's "no stack" message
  if (found->is_string()) {
    stack.line = found->get<std::string>();
    stack.line_given = true;
  } else if (found->is_object()) {
    stack.json = dump(*found);
    stack.json_given = true;
  } else {
    throw RequestError{"stack", "stack: expected the one-line form (a string) or a JSON stack (an object)"};
  }
}

void read_common(const Server& server, const json& body, CommonOptions& common, StackOptions& stack,
                 bool wavelength_required = true) {
  common = server.common;
  common.format = choice_of(body, "format", "json", {"json", "csv"});
  common.extrapolate = choice_of(body, "extrapolate", "error", {"error", "hold"});
  common.temperature = text_of(body, "temperature", "300");
  common.wavelength = text_of(body, "wavelength");
  read_stack_field(body, stack);
  if (wavelength_required && common.wavelength.empty()) throw RequestError{"wavelength", "--wavelength is required"};
  stack.angle = text_of(body, "angle", "0");
  stack.polarization = choice_of(body, "polarization", "mean", {"p", "s", "mean"});
  stack.treatment = choice_of(body, "treatment", "auto", treatment_words());
}

// The number of values of a list, refused beyond `cap` with a message naming
// the option; 1 for a list the command will refuse with its own message.
std::size_t count_of(const std::string& text, const std::string& option, std::size_t cap) {
  try {
    return fe::parse_values_at_most(text, option, cap).size();
  } catch (const fe::InputError& e) {
    if (e.problem().find("more than " + std::to_string(cap) + " values") != std::string::npos)
      throw RequestError{option.substr(2), std::string(e.what()) + " (a request may ask for at most " +
                                               std::to_string(cap) + " points; use the command line for more)"};
    return 1;
  }
}

void check_points(std::size_t points, std::size_t cap, const std::string& field, const char* what) {
  if (points > cap)
    throw RequestError{field, "--" + field + ": " + std::to_string(points) + " points (" + what + ") exceed the " +
                                  std::to_string(cap) +
                                  " a request may ask for; split the sweep, or use the command line"};
}

// ---------------------------------------------------------------- running

// Runs a subcommand with its table written into memory; the response is
// that table (CSV or the command's JSON) or the command's error message.
void run_command(Server& server, const httplib::Request& request, httplib::Response& response,
                 const std::function<void(CommonOptions&)>& prepare,
                 const std::function<void(const CommonOptions&)>& command, const Sources& sources = {}) {
  Client client(request);
  CommonOptions common;
  try {
    prepare(common);
  } catch (const RequestError& e) {
    send_error(response, 400, e.field, e.message);
    return;
  } catch (const UsageError& e) {
    send_error(response, 400, field_of(e.message, "request"), e.message);
    return;
  }
  ++server.counters.waiting;
  const bool admitted = server.gate.enter(client);
  --server.counters.waiting;
  if (!admitted) {
    ++server.counters.cancelled;
    send_error(response, 499, "request", "the client went away");
    return;
  }
  ++server.counters.running;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* sink = ::open_memstream(&buffer, &size);
  int status = 200, layer = -1;
  std::string field, message;
  if (sink == nullptr) {
    status = 503;
    message = "out of memory";
  } else {
    common.sink = sink;
    common.keep_going = [&client] { return client.alive(); };
    try {
      command(common);
    } catch (const RequestError& e) {
      status = 400, field = e.field, message = e.message;
    } catch (const UsageError& e) {
      status = 400, field = field_of(e.message, "request"), message = e.message;
    } catch (const fe::Cancelled&) {
      status = 499, field = "request", message = "the client went away";
    } catch (const fe::InputError& e) {
      status = 400, field = input_field(e, field_of(e.what(), "stack"), sources), message = e.what(), layer = e.layer();
    } catch (const OutputError& e) {
      status = 500, field = "request", message = e.message;
    } catch (const std::bad_alloc&) {
      status = 503, field = "request", message = "out of memory (try a smaller sweep)";
    } catch (const std::exception& e) {
      status = 500, field = "request", message = std::string("internal error: ") + e.what();
    }
    std::fclose(sink);
  }
  --server.counters.running;  // before leaving: the next one in counts itself
  server.gate.leave();
  if (status == 499) {
    ++server.counters.cancelled;
  } else if (!client.alive()) {
    ++server.counters.abandoned;
  } else if (status == 200) {
    ++server.counters.completed;
  } else {
    ++server.counters.refused;
  }
  if (status == 200) {
    response.set_content(std::string(buffer, size),
                         common.format == "csv" ? "text/csv; charset=utf-8" : "application/json; charset=utf-8");
  } else {
    send_error(response, status, field, message, layer);
  }
  std::free(buffer);
}

// The request's JSON object, or a 400.
bool parse_body(const httplib::Request& request, httplib::Response& response, json& body) {
  try {
    body = json::parse(request.body);
  } catch (const json::exception& e) {
    send_error(response, 400, "body", std::string("request body: not JSON (") + e.what() + ")");
    return false;
  }
  if (!body.is_object()) {
    send_error(response, 400, "body", "request body: expected a JSON object");
    return false;
  }
  return true;
}

using Handler = std::function<void(Server&, const json&, const httplib::Request&, httplib::Response&)>;

void api_rta(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack);
        const std::size_t points = count_of(common.wavelength, "--wavelength", kMaxPoints) *
                                   count_of(stack.angle, "--angle", kMaxPoints) *
                                   count_of(common.temperature, "--temperature", kMaxPoints);
        check_points(points, kMaxPoints, "wavelength", "wavelengths x angles x temperatures");
      },
      [&](const CommonOptions& common) { run_rta(common, stack); });
}

void api_hemi(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack);
        stack.angle_tolerance = number_of(body, "angle_tolerance", stack.angle_tolerance);
        const std::size_t points = count_of(common.wavelength, "--wavelength", kMaxHemisphericalPoints) *
                                   count_of(common.temperature, "--temperature", kMaxHemisphericalPoints);
        check_points(points, kMaxHemisphericalPoints, "wavelength", "wavelengths x temperatures");
      },
      [&](const CommonOptions& common) { run_hemi(common, stack); });
}

void api_nk(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  std::string material;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack);
        material = text_of(body, "material");
        const std::size_t points = count_of(common.wavelength, "--wavelength", kMaxPoints) *
                                   count_of(common.temperature, "--temperature", kMaxPoints);
        check_points(points, kMaxPoints, "wavelength", "wavelengths x temperatures");
      },
      [&](const CommonOptions& common) { run_nk(common, material); });
}

std::size_t temperature_count(const std::string& text, const std::string& option) {
  try {
    return fe::parse_temperatures(text, option).size();
  } catch (const fe::InputError&) {
    return 1;  // the command's message
  }
}

void read_emittance_common(const json& body, EmittanceOptions& emittance, Sources& sources) {
  emittance.band = text_of(body, "band");
  // Response tables come as their text (wavelength µm, relative response),
  // never as a path.
  for (const char* key : {"response", "second_response"}) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) continue;
    std::string option(key);
    std::replace(option.begin(), option.end(), '_', '-');
    if (!found->is_string())
      throw RequestError{key, "--" + option + ": expected the table's text (wavelength µm, relative response)"};
    const std::string name = text_of(body, (std::string(key) + "_name").c_str(), key);
    const bool first = std::string(key) == "response";
    (first ? emittance.response : emittance.second_response) = name.empty() ? key : name;
    (first ? emittance.response_text : emittance.second_response_text) = found->get<std::string>();
    (first ? emittance.response_given : emittance.second_response_given) = true;
    sources[first ? emittance.response : emittance.second_response] = key;
  }
  emittance.angle = number_of(body, "angle", 0.0);
  emittance.beyond = choice_of(body, "beyond", "exclude", {"exclude", "grey"});
}

void api_emittance(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  EmittanceOptions emittance;
  Sources sources;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack, false);
        read_emittance_common(body, emittance, sources);
        if (emittance.second_response_given)
          throw RequestError{"second_response", "--second-response: a table of the pyrometer's second band"};
        emittance.temperature = text_of(body, "temperature");
        emittance.hemispherical = flag_of(body, "hemispherical");
        emittance.source_temperature = text_of(body, "source_temperature");
        emittance.tolerance = number_of(body, "tolerance", emittance.tolerance);
        if (emittance.hemispherical && body.contains("angle"))
          throw RequestError{"angle", "--angle excludes --hemispherical"};
        if (!emittance.hemispherical && body.contains("angle_tolerance"))
          throw RequestError{"angle_tolerance", "--angle-tolerance needs --hemispherical"};
        stack.angle_tolerance = number_of(body, "angle_tolerance", stack.angle_tolerance);
        check_points(temperature_count(emittance.temperature, "--temperature"), kMaxTemperatures, "temperature",
                     "temperatures");
      },
      [&](const CommonOptions& common) { run_emittance(common, stack, emittance); }, sources);
}

void api_pyrometer(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  EmittanceOptions emittance;
  Sources sources;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack, false);
        read_emittance_common(body, emittance, sources);
        if (emittance.band.empty()) throw RequestError{"band", "--band is required"};
        emittance.reading = text_of(body, "reading");
        emittance.temperature = text_of(body, "temperature");
        emittance.emissivity = number_of(body, "emissivity", 1.0);
        emittance.second_band = text_of(body, "second_band");
        if (emittance.second_response_given && emittance.second_band.empty())
          throw RequestError{"second_response", "--second-response needs --second-band"};
        emittance.emissivity_ratio = number_of(body, "emissivity_ratio", 1.0);
        emittance.pyrometer_tolerance = number_of(body, "tolerance", emittance.pyrometer_tolerance);
        if (!emittance.reading.empty() && !emittance.temperature.empty())
          throw RequestError{"reading", "--temperature excludes --reading"};
        const bool inverse = !emittance.reading.empty();
        check_points(temperature_count(inverse ? emittance.reading : emittance.temperature,
                                       inverse ? "--reading" : "--temperature"),
                     kMaxTemperatures, inverse ? "reading" : "temperature", "temperatures");
      },
      [&](const CommonOptions& common) { run_pyrometer(common, stack, emittance); }, sources);
}

std::vector<std::string> items_of(const json& body, const char* key) {
  std::vector<std::string> items;
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return items;
  if (found->is_string()) return {found->get<std::string>()};
  if (found->is_object()) {
    // {"t_ox": "0.05:0.5"}: name=value
    for (const auto& [name, value] : found->items())
      items.push_back(name + "=" +
                      (value.is_number()   ? number_text(value.get<double>())
                       : value.is_string() ? value.get<std::string>()
                                           : dump(value)));
    return items;
  }
  if (found->is_array()) {
    for (const auto& item : *found) {
      if (!item.is_string()) throw RequestError{key, std::string(key) + ": expected texts name=VALUE"};
      items.push_back(item.get<std::string>());
    }
    return items;
  }
  throw RequestError{key, std::string(key) + ": expected texts name=VALUE or an object {name: value}"};
}

void api_fit(Server& server, const json& body, const httplib::Request& request, httplib::Response& response) {
  StackOptions stack;
  FitOptions fit;
  Sources sources;
  run_command(
      server, request, response,
      [&](CommonOptions& common) {
        read_common(server, body, common, stack, false);
        fit.data = text_of(body, "data_name", "data");
        if (fit.data.empty()) fit.data = "data";
        sources[fit.data] = "data";
        const auto data = body.find("data");
        if (data == body.end() || !data->is_string())
          throw RequestError{"data", "--data: give the measured spectrum (CSV text: wavelength µm, value[, sigma])"};
        fit.data_text = data->get<std::string>();
        fit.data_given = true;
        if (std::count(fit.data_text.begin(), fit.data_text.end(), '\n') > static_cast<long>(kMaxDataRows))
          throw RequestError{"data", "--data: more than " + std::to_string(kMaxDataRows) +
                                         " lines; a request may fit at most that many points"};
        fit.fit = items_of(body, "fit");
        fit.fixed = items_of(body, "fix");
        fit.quantity = choice_of(body, "quantity", "R", {"R", "T", "A", "emittance", "hemispherical"});
        fit.weights = text_of(body, "weights");
        if (!fit.weights.empty() && fit.weights != "column")
          throw RequestError{"weights", "--weights: the server takes \"column\" (the data's third column) only"};
        fit.absolute_sigma = flag_of(body, "absolute_sigma");
        fit.curve = flag_of(body, "curve");
        fit.samples = static_cast<unsigned>(std::clamp(number_of(body, "samples", 0.0), 0.0, 4096.0));
        fit.starts = static_cast<unsigned>(std::clamp(number_of(body, "starts", 3.0), 1.0, 16.0));
        fit.diff_step = number_of(body, "diff_step", fit.diff_step);
        // The command line's range: a step of 0 gives no derivative, a large
        // one no local slope.
        if (!(fit.diff_step >= 1e-12 && fit.diff_step <= 0.1))
          throw RequestError{"diff_step",
                             "--diff-step: " + dump(body.at("diff_step")) + " is not a relative step in [1e-12, 0.1]"};
      },
      [&](const CommonOptions& common) { run_fit(common, stack, fit); }, sources);
}

// The stack in both forms: {"line", "names", "stack"} (the JSON of the stack
// with every parameter at its placeholder), or the parser's message.
void api_stack(Server&, const json& body, const httplib::Request&, httplib::Response& response) {
  try {
    StackOptions stack;
    read_stack_field(body, stack);
    if (!stack.line_given && !stack.json_given) throw RequestError{"stack", "stack: give the stack"};
    const fe::ParametricStack parsed = stack.line_given ? fe::parse_parametric_line(stack.line, "--stack")
                                                        : fe::parse_parametric_json(stack.json, "stack");
    json out{{"line", parsed.to_line()}, {"names", parsed.names}, {"stack", json::parse(fe::to_json(parsed.stack))}};
    response.set_content(dump(out) + "\n", "application/json; charset=utf-8");
  } catch (const RequestError& e) {
    send_error(response, 400, e.field, e.message);
  } catch (const fe::InputError& e) {
    send_error(response, 400, "stack", e.what(), e.layer());
  }
}

void add_api(httplib::Server& http, Server& server, const std::string& path, Handler handler) {
  http.Post(path, [&server, handler](const httplib::Request& request, httplib::Response& response) {
    json body;
    if (parse_body(request, response, body)) handler(server, body, request, response);
  });
}

void add_routes(httplib::Server& http, Server& server) {
  add_api(http, server, "/api/rta", api_rta);
  add_api(http, server, "/api/hemi", api_hemi);
  add_api(http, server, "/api/nk", api_nk);
  add_api(http, server, "/api/emittance", api_emittance);
  add_api(http, server, "/api/pyrometer", api_pyrometer);
  add_api(http, server, "/api/fit", api_fit);
  add_api(http, server, "/api/stack", api_stack);
  http.Get("/api/materials", [](const httplib::Request& request, httplib::Response& response) {
    json rows = json::parse(materials_json(fe::list_materials(request.get_param_value("filter"))));
    for (auto& row : rows) row.erase("file");  // where the server keeps its files is no client's business
    response.set_content(dump(rows) + "\n", "application/json; charset=utf-8");
  });
  http.Get("/api/examples", [](const httplib::Request&, httplib::Response& response) {
    json list = json::array();
    for (std::size_t i = 0; i < kWebExampleCount; ++i)
      list.push_back({{"name", kWebExamples[i].name}, {"stack", json::parse(kWebExamples[i].json)}});
    response.set_content(dump(list) + "\n", "application/json; charset=utf-8");
  });
  http.Get("/api/status", [&server](const httplib::Request&, httplib::Response& response) {
    const Counters& c = server.counters;
    json out{{"kelvara", kelvara_version()},
             {"running", c.running.load()},
             {"waiting", c.waiting.load()},
             {"completed", c.completed.load()},
             {"cancelled", c.cancelled.load()},
             {"abandoned", c.abandoned.load()},
             {"refused", c.refused.load()},
             {"jobs", server.options.jobs},
             {"limits",
              {{"points", kMaxPoints},
               {"hemi_points", kMaxHemisphericalPoints},
               {"temperatures", kMaxTemperatures},
               {"data_rows", kMaxDataRows},
               {"body_bytes", fe::kMaxStackFileBytes}}}};
    response.set_content(dump(out) + "\n", "application/json; charset=utf-8");
  });
  http.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    const std::string path = asset.path;
    auto serve = [&asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.type);
      response.set_header("Cache-Control", "no-cache");
    };
    http.Get(path, serve);
    if (path == "/index.html") http.Get("/", serve);
  }
}

// The checks every request passes before its handler: the Host it names,
// its origin, and for the API a JSON body (a form of another site cannot
// send one without asking first, and no CORS header ever says yes).
httplib::Server::HandlerResponse screen(const Server& server, const httplib::Request& request,
                                        httplib::Response& response) {
  const std::string host = request.get_header_value("Host");
  if (!host_allowed(server, host)) {
    send_error(response, 403, "Host", "Host \"" + host + "\" is not the address this server serves");
    return httplib::Server::HandlerResponse::Handled;
  }
  const std::string origin = request.get_header_value("Origin");
  if (request.has_header("Origin") && origin != "http://" + host) {
    send_error(response, 403, "Origin", "cross-origin requests are refused (Origin \"" + origin + "\")");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (request.get_header_value("Sec-Fetch-Site") == "cross-site") {
    send_error(response, 403, "Origin", "cross-site requests are refused");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (request.method == "POST" && request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    send_error(response, 415, "Content-Type", "the API takes a JSON body (Content-Type: application/json)");
    return httplib::Server::HandlerResponse::Handled;
  }
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                      "connect-src 'self'; frame-ancestors 'none'");
  return httplib::Server::HandlerResponse::Unhandled;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

void open_browser(const std::string& url) {
  for (const char* opener : {"xdg-open", "open", "sensible-browser"}) {
    const char* path = std::getenv("PATH");
    bool found = false;
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size() && !found;) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      found = ::access((dirs.substr(start, end - start) + "/" + opener).c_str(), X_OK) == 0;
      start = end + 1;
    }
    if (!found) continue;
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp(opener, opener, url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child > 0) {
      std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
      return;
    }
  }
  std::printf("No browser to start here: open %s yourself.\n", url.c_str());
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeOptions& options, CommonOptions& common) {
  auto* serve = app.add_subcommand("serve", "the browser front end: a local web page and JSON API");
  serve->add_option("--host", options.host, "address to listen on (loopback by default; 0.0.0.0: every network)")
      ->capture_default_str();
  serve->add_option("--port", options.port, "TCP port; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve->add_flag("--open", options.open, "start the default browser on the page");
  serve->add_option("--materials-dir", common.materials_dirs,
                    "folder of material files searched first (repeatable); then KELVARA_MATERIALS_PATH");
  serve->add_option("--jobs", options.jobs, "computations at once; further requests wait")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  serve->footer(R"(
Serves the page (stack editor, spectra, emittance, pyrometer, fit) and the JSON
API documented in docs/web.md, e.g.
  curl -s -H 'Content-Type: application/json' http://127.0.0.1:8765/api/rta \
       -d '{"stack": "vacuum | silica 0.1 | silicon 725 | vacuum", "wavelength": "1:5:1"}'
Materials are taken by library name only. Ctrl-C stops the server.)");
  return serve;
}

int run_serve(const CommonOptions& common, const ServeOptions& options) {
  fe::allow_material_files(false);
  Server server(options);
  server.common = common;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  server.common.threads = std::max(1u, cores / std::max(1u, options.jobs));

  httplib::Server http;
  http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  http.set_payload_max_length(fe::kMaxStackFileBytes);
  http.set_keep_alive_timeout(2);
  http.set_read_timeout(10);
  http.set_pre_routing_handler([&server](const httplib::Request& request, httplib::Response& response) {
    return screen(server, request, response);
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_error(response, 500, "request", "internal error: " + what);
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const std::string message =
        response.status == 413   ? "request body larger than " + std::to_string(fe::kMaxStackFileBytes >> 20) + " MiB"
        : response.status == 404 ? "no such page"
                                 : "request refused";
    send_error(response, response.status, "body", message);
  });
  add_routes(http, server);

  server.port = options.port == 0 ? http.bind_to_any_port(options.host) : options.port;
  if (server.port <= 0 || (options.port != 0 && !http.bind_to_port(options.host, options.port))) {
    std::fprintf(stderr, "kelvara: error: cannot listen on %s port %d (in use, or not an address of this machine)\n",
                 options.host.c_str(), options.port);
    return 1;
  }
  const bool wildcard = options.host == "0.0.0.0" || options.host == "::";
  server.any_address = wildcard;
  std::string shown = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) server.host_names.insert(name);
  std::string lower = shown;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  server.host_names.insert(lower);
  if (wildcard) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) {
      std::string host(name);
      for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      server.host_names.insert(host);
    }
    shown = "127.0.0.1";
  }
  const std::string url = "http://" + shown + ":" + std::to_string(server.port) + "/";
  std::printf("Kelvara %s serving %s (Ctrl-C stops)\n", kelvara_version(), url.c_str());
  if (!is_loopback(options.host))
    std::printf(
        "Listening on %s port %d: every machine that can reach this one there can use the page and the API "
        "(there is no login).\n",
        options.host.c_str(), server.port);
  std::fflush(stdout);
  if (options.open) open_browser(url);
  if (!http.listen_after_bind()) {
    std::fprintf(stderr, "kelvara: error: the server stopped\n");
    return 1;
  }
  return 0;
}

}  // namespace kelvara::cli
