/*
 * Maps a local UDP port on a UPnP Internet gateway through miniupnpc, either once (probe,
 * probe_at) or in the background. Discovery or a direct root-description lookup fills an Igd,
 * judge_selection keeps it only when the gateway reports a connection, and add_mapping tries five
 * external ports. The background mapping lives in one heap Background shared by hook, worker,
 * status and stop_worker: hook stops any earlier worker, then starts a thread that maps, publishes
 * the result under the mutex and renews until told to stop. Stopping joins that thread and deletes
 * the mapping it made, also from an exit handler.
 */
#include "net/upnp.h"

#include "common/env.h"
#include "common/i18n.h"
#include "net/stun.h"
#include "net/transport/net.h"

#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

namespace qvn::net::upnp {

namespace {

// The lease is an hour and renewal comes every 30 minutes, so a mapping is renewed well before its
// lease runs out.
constexpr int kWorkerLease = 3600;
constexpr auto kRenewEvery = std::chrono::minutes(30);
constexpr const char* kDescription = "Vantorell";
constexpr const char* kGatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// The background mapping. Allocated once and never freed, so that the exit handler can still
// use it after static objects are gone.
struct Background {
  std::mutex mutex;  // guards everything below
  MappingStatus status;
  Igd igd;
  bool have_igd = false;
  bool stop = false;
  std::condition_variable wake;
  std::thread worker;
  bool exit_registered = false;
  bool hook_installed = false;
  std::mutex control;  // held by hook and stop_worker throughout: they start and join the thread
};

Background& bg() {
  // The pointer is set once, on the first call; the object is leaked deliberately.
  static Background* b = new Background;
  return *b;
}

// Fills the external address and the private-WAN flag of a selected gateway.
void finish_selection(Igd& igd, bool connected) {
  // When the query fails or returns an empty address, wan_addr keeps whatever UPNP_GetValidIGD
  // already wrote there.
  char ext[40] = {};
  if (UPNP_GetExternalIPAddress(igd.urls.controlURL, igd.data.first.servicetype, ext) == 0 && ext[0] != '\0')
    std::snprintf(igd.wan_addr, sizeof igd.wan_addr, "%s", ext);
  in_addr a{};
  igd.private_wan = connected && inet_pton(AF_INET, igd.wan_addr, &a) == 1 && stun::is_private_or_loopback(a.s_addr);
}

Status judge_selection(Igd& igd, int r) {
  // Any nonzero result counts as allocated URLs, so the free_igd below also releases them on the
  // failure paths.
  igd.selection = r;
  igd.urls_allocated = r != 0;
#if MINIUPNPC_API_VERSION >= 18
  // 1 connected, 2 connected with a reserved WAN address, 3 not connected, 4 not an IGD.
  const bool connected = r == 1 || r == 2;
  const bool not_connected = r == 3, not_igd = r == 4;
#else
  // 1 connected, 2 not connected, 3 not an IGD.
  const bool connected = r == 1;
  const bool not_connected = r == 2, not_igd = r == 3;
#endif
  if (connected) {
    finish_selection(igd, true);
#if MINIUPNPC_API_VERSION >= 18
    igd.private_wan = igd.private_wan || r == 2;
#endif
    return {};
  }
  // Every result other than "connected" frees the gateway and fails; a 0 (nothing usable) reaches
  // the last, generic failure.
  free_igd(igd);
  if (not_connected) return Failure{tr_text("the gateway reports it is not connected")};
  if (not_igd) return Failure{tr_text("UPnP device is not a recognised IGD")};
  return Failure{tr_text("UPnP device found but no Internet Gateway Device")};
}

// The mapping on the gateway `found` gave, and how it went.
MappingStatus run_probe(const Status& found, Igd& igd, std::uint16_t port, int lease_s, bool remove) {
  MappingStatus s;
  s.port = port;
  // A failed search passes its own reason through as the mapping failure, so the status explains
  // why no mapping was tried.
  const Result<std::uint16_t> ext =
      found ? add_mapping(igd, port, lease_s) : Result<std::uint16_t>(Failure{found.why()});
  if (ext) {
    s.state = MappingState::kMapped;
    s.external_address = igd.wan_addr;
    s.external_port = *ext;
    s.message = mapped_message(igd, *ext, port);
    // With `remove` the mapping is deleted straight away, yet the status still reports kMapped
    // with the port that worked.
    if (remove) delete_mapping(igd, *ext);
  } else {
    s.state = MappingState::kFailed;
    s.message = ext.why();
  }
  // On a failed search judge_selection already freed and cleared urls_allocated, so this second
  // free does nothing.
  free_igd(igd);
  return s;
}


// Ends the background mapping; the caller holds `control`.
void stop_locked(Background& b) {
  {
    std::lock_guard lock(b.mutex);
    // The flag is set under the mutex because the worker's wait checks it there; a notify sent
    // before the worker starts waiting is not lost.
    b.stop = true;
  }
  b.wake.notify_all();
  // The join happens without the mutex held: the worker needs it to publish its result and to
  // leave its wait.
  if (b.worker.joinable()) b.worker.join();
  std::lock_guard lock(b.mutex);
  if (b.have_igd && b.status.state == MappingState::kMapped) {
    delete_mapping(b.igd, b.status.external_port);
    std::fprintf(stderr, "UPNP removed UDP %u -> %u\n", b.status.external_port, b.status.port);
  }
  if (b.have_igd) free_igd(b.igd);
  b.have_igd = false;
  // The flag is reset so that the next worker started by hook does not stop at once.
  b.stop = false;
}

void worker_main(std::uint16_t port) { worker(port); }

}  // namespace

bool enabled() {
  const char* v = std::getenv("QVN_UPNP");
  // Unset means on; only "0", "off" or "false" turn it off.
  if (v == nullptr) return true;
  return std::strcmp(v, "0") != 0 && strcasecmp(v, "off") != 0 && strcasecmp(v, "false") != 0;
}

Status find_igd(Igd& out) {
  out = Igd{};
  int error = 0;
  // One search for the gateway device type (a version-2 gateway answers it too): a network
  // without one answers nothing within the one wait, where a search for every type in turn
  // would wait once per type.
  const auto wait = env_milliseconds("QVN_UPNP_DISCOVERY_MS", std::chrono::milliseconds(kDiscoveryMs), 1);
  const int wait_ms = static_cast<int>(wait.count());
  // A single search for the gateway type, with the wait from QVN_UPNP_DISCOVERY_MS or 2000 ms.
  UPNPDev* devices = upnpDiscoverDevice(kGatewayType, wait_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  if (devices == nullptr)
    return Failure{tr_text("no UPnP device answered (router has UPnP off or none on this network)")};
#if MINIUPNPC_API_VERSION >= 18
  int r = UPNP_GetValidIGD(devices, &out.urls, &out.data, out.lan_addr, sizeof out.lan_addr, out.wan_addr,
                           sizeof out.wan_addr);
#else
  int r = UPNP_GetValidIGD(devices, &out.urls, &out.data, out.lan_addr, sizeof out.lan_addr);
#endif
  freeUPNPDevlist(devices);
  return judge_selection(out, r);
}

Status find_igd_at(const std::string& root_desc_url, Igd& out) {
  out = Igd{};
  if (UPNP_GetIGDFromUrl(root_desc_url.c_str(), &out.urls, &out.data, out.lan_addr, sizeof out.lan_addr) != 1)
    return Failure{tr_text("no UPnP device answered (router has UPnP off or none on this network)")};
  out.urls_allocated = true;
  // The connection check is turned into the "connected" or "not connected" code of the miniupnpc
  // version built against, so judge_selection reads it the same way.
  return judge_selection(out, UPNPIGD_IsConnected(&out.urls, &out.data) ? 1 : (MINIUPNPC_API_VERSION >= 18 ? 3 : 2));
}

void free_igd(Igd& igd) {
  if (igd.urls_allocated) FreeUPNPUrls(&igd.urls);
  igd.urls_allocated = false;
}

Result<std::uint16_t> add_mapping(Igd& igd, std::uint16_t port, int lease_s) {
  Text err;
  const std::string internal = std::to_string(port);
  const std::string lease = std::to_string(lease_s);
  // External ports port .. port + 4 in turn: for 5000, when 5000 belongs to another host, 5001 is
  // tried next. The first success returns; otherwise the last recorded error is returned.
  for (int i = 0; i < 5; ++i) {
    const auto ext_port = static_cast<std::uint16_t>(port + i);
    const std::string ext = std::to_string(ext_port);
    char client[40] = {}, client_port[6] = {}, desc[80] = {}, on[4] = {}, duration[16] = {};
    // An existing entry for this same address and internal port does not count as taken: the
    // mapping is added over it, which is also how the worker's renewal refreshes its lease.
    if (UPNP_GetSpecificPortMappingEntry(igd.urls.controlURL, igd.data.first.servicetype, ext.c_str(), "UDP",
                                         nullptr, client, client_port, desc, on, duration) == UPNPCOMMAND_SUCCESS &&
        (std::strcmp(client, igd.lan_addr) != 0 || internal != client_port)) {
      // TRANSLATORS: the external port, then the address and port of the device that holds it.
      err = tr_text("UDP %s already mapped to %s:%s", ext, client, client_port);
      continue;
    }
    int r = UPNP_AddPortMapping(igd.urls.controlURL, igd.data.first.servicetype, ext.c_str(), internal.c_str(),
                                igd.lan_addr, kDescription, "UDP", nullptr, lease.c_str());
    if (r == 725)  // only permanent leases
      r = UPNP_AddPortMapping(igd.urls.controlURL, igd.data.first.servicetype, ext.c_str(), internal.c_str(),
                              igd.lan_addr, kDescription, "UDP", nullptr, "0");
    if (r == UPNPCOMMAND_SUCCESS) return ext_port;
    if (const char* text = strupnperror(r))
      // TRANSLATORS: AddPortMapping is the router's command; then its error code and miniupnpc's text
      // for it.
      err = tr_text("AddPortMapping failed: %d %s", r, text);
    else
      err = tr_text("AddPortMapping failed: %d", r);
  }
  return Failure{err};
}

void delete_mapping(Igd& igd, std::uint16_t external_port) {
  UPNP_DeletePortMapping(igd.urls.controlURL, igd.data.first.servicetype, std::to_string(external_port).c_str(),
                         "UDP", nullptr);
}

Text mapped_message(const Igd& igd, std::uint16_t external_port, std::uint16_t port) {
  if (igd.private_wan)
    // TRANSLATORS: the router's public address and port, then this machine's address and port.
    return tr_text("mapped %s:%u -> %s:%u (router WAN address is private: double NAT/CGNAT)", igd.wan_addr,
                   unsigned{external_port}, igd.lan_addr, unsigned{port});
  return tr_text("mapped %s:%u -> %s:%u", igd.wan_addr, unsigned{external_port}, igd.lan_addr, unsigned{port});
}

MappingStatus probe(std::uint16_t port, int lease_s, bool remove) {
  Igd igd;
  const Status found = find_igd(igd);
  return run_probe(found, igd, port, lease_s, remove);
}

MappingStatus probe_at(const std::string& root_desc_url, std::uint16_t port, int lease_s, bool remove) {
  Igd igd;
  const Status found = find_igd_at(root_desc_url, igd);
  return run_probe(found, igd, port, lease_s, remove);
}

void worker(std::uint16_t port) {
  Background& b = bg();
  Igd igd;
  // Discovery and mapping run before the mutex is taken, so status() still answers "discovering"
  // during the seconds they can block.
  const Status found = find_igd(igd);
  const Result<std::uint16_t> ext =
      found ? add_mapping(igd, port, kWorkerLease) : Result<std::uint16_t>(Failure{found.why()});

  std::unique_lock lock(b.mutex);
  if (ext) {
    // The gateway is handed to Background: the local copy is not freed on this path, and
    // stop_locked later frees b.igd.
    b.igd = igd;
    b.have_igd = true;
    b.status.state = MappingState::kMapped;
    b.status.external_port = *ext;
    b.status.external_address = igd.wan_addr;
    b.status.message = mapped_message(igd, *ext, port);
  } else {
    free_igd(igd);
    b.status.state = MappingState::kFailed;
    b.status.message = ext.why();
  }
  std::fprintf(stderr, "UPNP UDP %u: %s\n", port, b.status.message.english().c_str());
  // Only a successful mapping keeps the thread alive; a failure ends it straight after publishing.
  while (b.status.state == MappingState::kMapped) {
    // wait_for releases the mutex while waiting; a true result means stop was set, and a timeout
    // after 30 minutes leads to a renewal.
    if (b.wake.wait_for(lock, kRenewEvery, [&] { return b.stop; })) return;
    if (const Result<std::uint16_t> renewed = add_mapping(b.igd, port, kWorkerLease); !renewed)
      std::fprintf(stderr, "UPNP renew failed: %s\n", renewed.error().c_str());
  }
}

void stop_worker() {
  Background& b = bg();
  // Taking `control` first and `mutex` only inside stop_locked keeps one lock order with hook.
  std::lock_guard control(b.control);
  stop_locked(b);
}

void hook(std::uint16_t port, bool on) {
  Background& b = bg();
  std::lock_guard control(b.control);
  // `control` is held from the stop to the start, so two concurrent calls cannot both start a
  // thread or join one that another call is starting.
  stop_locked(b);
  if (!on) return;
  std::lock_guard lock(b.mutex);
  // kDiscovering is published before the thread starts, so status() never shows the earlier run's
  // result for the new port.
  b.status = MappingStatus{MappingState::kDiscovering, port, "", 0, tr_text("discovering")};
  if (!b.exit_registered) {
    b.exit_registered = true;
    // The handler is registered at most once; it can still reach Background at exit because that
    // object is never destroyed.
    std::atexit([] { stop_worker(); });
  }
  // The thread is stored under the mutex; stop_locked joins it on the next hook, stop_worker or
  // exit.
  b.worker = std::thread(worker_main, port);
}

MappingStatus status() {
  Background& b = bg();
  std::lock_guard lock(b.mutex);
  // A copy is returned, so the caller never reads fields the worker is writing.
  return b.status;
}

void install_hook() {
  Background& b = bg();
  {
    std::lock_guard lock(b.mutex);
    // The flag is set before the UPnP switch is checked, so the "disabled" line is written only
    // once per process.
    if (b.hook_installed) return;
    b.hook_installed = true;
  }
  if (!enabled()) {
    std::fprintf(stderr, "UPNP disabled ($QVN_UPNP)\n");
    return;
  }
  set_port_map_hook(hook);
}

}  // namespace qvn::net::upnp
