// The output's other streams on a PulseAudio server (or PipeWire's, which
// speaks the same protocol): the playback streams, other than this process's
// own, on the sink the tones go to (that of the latest tone's stream; before
// the first tone, the default sink) that are heard there: not corked, not
// muted, above volume 0, and with a peak that reaches kAudiblePeak.
//
// The level of such a stream is read by a peak-detecting record stream on
// that one sink input (the server hands over the peak of each half second),
// opened when the stream comes to be a candidate and closed when it stops
// being one. While nobody plays, no such stream is open. It asks for a large
// latency, which leaves the sink's to the playback streams.
//
// A connection of its own, run by the main loop of the tones' connection
// (PulseWaveOut): the library's thread sleeps until the server tells of a
// change (a stream appears, changes or goes; the default sink changes), asks
// about that one stream and reports when the answer "others are playing"
// flips. A tone's own stream is known there without asking, and the notices
// about it come while that thread is awake for the tone anyway. When the server goes away, the
// report is "none" and the connection is made again: as soon as the server's
// socket reappears (inotify on its folder, where the socket's path is
// known), and otherwise after waits that grow from a quarter of a second to a
// minute; with the folder watched, the waits stop after a few seconds.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tone/OutputActivity.h"
#include "tone/PulseWaveOut.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/stat.h>
#endif

namespace kwel {
namespace {

constexpr pa_usec_t kFirstRetry = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestRetry = 60 * PA_USEC_PER_SEC;
// With the socket's folder watched, retries end after this wait.
constexpr pa_usec_t kLastRetryWhenWatched = 8 * PA_USEC_PER_SEC;
// The level readings: peaks per second (the server sends each as it comes,
// a wake-up each), and the largest fragment asked for, which sets the latency
// the meter asks of the sink: large, so the sink keeps what its playback
// streams ask. A stream that starts to be heard counts within about half a
// second, one that falls silent stops counting within about a second.
constexpr uint32_t kMeterRate = 2;
constexpr uint32_t kMeterFragment = 2;

bool SaidNoServer = false;

// The socket file of a server address ("unix:/path", "/path", either after a
// "{machine id}"), or "" for any other kind of address or a list of them.
std::string SocketPathOf(const char* server) {
  if (!server) return "";
  std::string s = server;
  if (!s.empty() && s[0] == '{') {
    const size_t close = s.find('}');
    if (close == std::string::npos) return "";
    s.erase(0, close + 1);
  }
  if (s.rfind("unix:", 0) == 0) s.erase(0, 5);
  if (s.empty() || s[0] != '/' || s.find_first_of(" \t") != std::string::npos) return "";
  return s;
}

// Where the server the library looks for first listens, as far as the
// environment tells.
std::string DefaultSocketPath() {
  if (const char* server = std::getenv("PULSE_SERVER")) return SocketPathOf(server);
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime == '/')
    return std::string(runtime) + "/native";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::string(runtime) + "/pulse/native";
  return "";
}

class PulseOutputActivity final : public OutputActivity {
 public:
  explicit PulseOutputActivity(OutputActivityReport report)
      : report_(std::move(report)), socketPath_(DefaultSocketPath()) {}

  ~PulseOutputActivity() override {
    if (!loop_) return;
    // The loop goes on for the tones. With its lock held nothing of ours runs
    // on it; once the context and the events are gone nothing of ours will.
    pa_threaded_mainloop_lock(loop_);
    DropContext();
    if (retry_) api_->time_free(retry_);
    UnwatchFolder();
    pa_threaded_mainloop_unlock(loop_);
  }

  bool Start() {
    loop_ = SharedPulseMainLoop();
    if (!loop_) return false;
    pa_threaded_mainloop_lock(loop_);
    api_ = pa_threaded_mainloop_get_api(loop_);
    // Everything, the first connection included, happens on the loop's thread.
    struct timeval now;
    retry_ = api_->time_new(api_, pa_gettimeofday(&now), &PulseOutputActivity::OnRetry, this);
    pa_threaded_mainloop_unlock(loop_);
    return retry_ != nullptr;
  }

 private:
  struct Stream {
    uint32_t sink = PA_INVALID_INDEX;
    bool corked = false;
    bool own = false;
    bool muted = false;
    bool silentVolume = false;  // every channel at volume 0
    pa_stream* meter = nullptr;
    AudibleLevel level;
  };

  // ---- The connection ------------------------------------------------------

  void Connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "KWEL");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "kwel");
    context_ = pa_context_new_with_proplist(api_, "KWEL", props);
    pa_proplist_free(props);
    if (!context_) return Lost();
    pa_context_set_state_callback(context_, &PulseOutputActivity::OnState, this);
    // A refusal on the spot has failed the context already (and called Lost).
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_)
      Lost();
  }

  void DropContext() {
    for (auto& [index, s] : streams_) CloseMeter(s);
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  static void OnState(pa_context* c, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: me->Ready(); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: me->Lost(); break;
      default: break;
    }
  }

  void Ready() {
    everConnected_ = true;
    retryDelay_ = kFirstRetry;
    if (const std::string path = SocketPathOf(pa_context_get_server(context_)); !path.empty())
      socketPath_ = path;
    UnwatchFolder();
    pa_context_set_subscribe_callback(context_, &PulseOutputActivity::OnEvent, this);
    Done(pa_context_subscribe(context_,
                              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                                  PA_SUBSCRIPTION_MASK_SERVER),
                              nullptr, nullptr));
    AskDefaultSink();
    Done(pa_context_get_sink_input_info_list(context_, &PulseOutputActivity::OnFirstList, this));
  }

  // The connection failed or ended: nobody plays on a server we cannot
  // reach. Tries again later.
  void Lost() {
    DropContext();
    streams_.clear();
    defaultSink_ = ownSink_ = PA_INVALID_INDEX;
    knowDefault_ = knowStreams_ = false;
    if (reported_ && lastReport_) Report(false);
    if (!everConnected_ && !SaidNoServer) {
      SaidNoServer = true;
      std::fputs("KWEL: no sound server answers; OnlyAfterSilence has no effect until one does\n",
                 stderr);
    }
    WatchFolder();
    if (!watch_ || retryDelay_ <= kLastRetryWhenWatched) {
      struct timeval at;
      pa_timeval_add(pa_gettimeofday(&at), retryDelay_);
      api_->time_restart(retry_, &at);
      retryDelay_ = retryDelay_ * 2 > kLongestRetry ? kLongestRetry : retryDelay_ * 2;
    }
  }

  static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    me->api_->time_restart(me->retry_, nullptr);
    if (!me->context_) me->Connect();
  }

  // ---- Waiting for the socket ----------------------------------------------
  //
  // Watches the nearest folder on the socket's path that exists; whatever
  // happens in it may be the server coming back, so it connects again.

  void WatchFolder() {
#ifdef __linux__
    if (watch_ || socketPath_.empty()) return;
    std::string folder = socketPath_;
    struct stat st;
    do {
      const size_t slash = folder.rfind('/');
      folder.resize(slash == 0 ? 1 : slash);
    } while (folder.size() > 1 && stat(folder.c_str(), &st) != 0);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    if (inotify_add_watch(inotify_, folder.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) <
        0) {
      UnwatchFolder();
      return;
    }
    watch_ = api_->io_new(api_, inotify_, PA_IO_EVENT_INPUT, &PulseOutputActivity::OnFolder, this);
    if (!watch_) UnwatchFolder();
#endif
  }

  void UnwatchFolder() {
    if (watch_) api_->io_free(watch_);
    watch_ = nullptr;
    if (inotify_ >= 0) close(inotify_);
    inotify_ = -1;
  }

  static void OnFolder(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    // A new look, from the start: the folder may have gone or a deeper one come.
    me->UnwatchFolder();
    me->retryDelay_ = kFirstRetry;
    me->api_->time_restart(me->retry_, nullptr);
    if (!me->context_) me->Connect();
  }

  // ---- What the server tells -----------------------------------------------

  static void Done(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  void AskDefaultSink() {
    Done(pa_context_get_server_info(context_, &PulseOutputActivity::OnServerInfo, this));
  }

  static void OnServerInfo(pa_context* c, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    if (info && info->default_sink_name) {
      Done(pa_context_get_sink_info_by_name(c, info->default_sink_name,
                                            &PulseOutputActivity::OnDefaultSink, self));
    } else {
      me->defaultSink_ = PA_INVALID_INDEX;
      me->knowDefault_ = true;
      me->Recount();
    }
  }

  static void OnDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    if (info) {
      me->defaultSink_ = info->index;
      return;
    }
    if (eol < 0) me->defaultSink_ = PA_INVALID_INDEX;  // no such sink (any more)
    me->knowDefault_ = true;
    me->Recount();
  }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                      void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      me->AskDefaultSink();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      const auto known = me->streams_.find(index);
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (known != me->streams_.end()) {
          me->CloseMeter(known->second);
          me->streams_.erase(known);
        }
        me->Recount();
      } else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && known != me->streams_.end() &&
                 known->second.own && known->second.sink != PA_INVALID_INDEX) {
        // A tone's stream whose sink is known: nothing to ask.
      } else {
        // A tone's stream never counts, but it is asked about all the same:
        // where it plays (PipeWire tells only once the stream is linked, in
        // a change) is where the next ones will, and where the speakers are.
        if (known == me->streams_.end() && IsOwnPulseStream(index)) me->streams_[index].own = true;
        Done(pa_context_get_sink_input_info(c, index, &PulseOutputActivity::OnStream, self));
      }
    }
  }

  void Note(const pa_sink_input_info& info) {
    Stream& s = streams_[info.index];
    s.sink = info.sink;
    s.corked = info.corked != 0;
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    s.own = s.own || IsOwnPulseStream(info.index) ||
            (pid && std::strtol(pid, nullptr, 10) == static_cast<long>(getpid()));
    s.muted = info.mute != 0;
    s.silentVolume = pa_cvolume_max(&info.volume) == PA_VOLUME_MUTED;
    if (s.own && info.sink != PA_INVALID_INDEX) ownSink_ = info.sink;
  }

  static void OnStream(pa_context*, const pa_sink_input_info* info, int, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    if (!info) return;  // the end of the answer, or the stream has gone already
    me->Note(*info);
    me->Recount();
  }

  static void OnFirstList(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    if (info) {
      me->Note(*info);
    } else if (eol != 0) {
      me->knowStreams_ = true;
      me->Recount();
    }
  }

  // The sink the tones go to.
  uint32_t ToneSink() const { return ownSink_ != PA_INVALID_INDEX ? ownSink_ : defaultSink_; }

  // Whether a stream could be heard on the tones' sink, its level aside.
  bool Candidate(const Stream& s) const {
    return s.sink != PA_INVALID_INDEX && s.sink == ToneSink() && !s.own && !s.corked && !s.muted &&
           !s.silentVolume;
  }

  void Recount() {
    if (!knowDefault_ || !knowStreams_) return;
    bool audible = false;
    for (auto& [index, s] : streams_) {
      if (!Candidate(s)) {
        CloseMeter(s);
      } else if (!s.meter) {
        OpenMeter(index, s);
      } else if (s.level.Audible()) {
        audible = true;
      }
    }
    if (!reported_ || audible != lastReport_) Report(audible);
  }

  // ---- The level of a candidate --------------------------------------------

  void OpenMeter(uint32_t index, Stream& s) {
    const pa_sample_spec sampleFormat = {PA_SAMPLE_FLOAT32NE, kMeterRate, 1};
    s.meter = pa_stream_new(context_, "KWEL level", &sampleFormat, nullptr);
    if (!s.meter) return;
    pa_stream_set_monitor_stream(s.meter, index);
    pa_stream_set_state_callback(s.meter, &PulseOutputActivity::OnMeterState, this);
    pa_stream_set_read_callback(s.meter, &PulseOutputActivity::OnLevel, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = kMeterFragment * static_cast<uint32_t>(sizeof(float));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    // Without a level the stream does not count: a stream that has just gone
    // must not hold the count, nor one the server cannot meter. A meter that
    // fails stays there, without a level, until its stream stops being a
    // candidate.
    pa_stream_connect_record(s.meter, nullptr, &attr, flags);
  }

  void CloseMeter(Stream& s) {
    s.level.Reset();
    if (!s.meter) return;
    pa_stream_set_state_callback(s.meter, nullptr, nullptr);
    pa_stream_set_read_callback(s.meter, nullptr, nullptr);
    if (pa_stream_get_state(s.meter) == PA_STREAM_READY ||
        pa_stream_get_state(s.meter) == PA_STREAM_CREATING)
      pa_stream_disconnect(s.meter);
    pa_stream_unref(s.meter);
    s.meter = nullptr;
  }

  Stream* MeteredBy(pa_stream* meter) {
    for (auto& [index, s] : streams_)
      if (s.meter == meter) return &s;
    return nullptr;
  }

  // The server ends a meter when its stream goes or moves, or refuses it.
  static void OnMeterState(pa_stream* meter, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    const pa_stream_state_t state = pa_stream_get_state(meter);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    Stream* s = me->MeteredBy(meter);
    if (!s) return;
    // Its level goes with it; a stream that counted is counted again, by a new meter.
    pa_stream_set_state_callback(meter, nullptr, nullptr);
    pa_stream_set_read_callback(meter, nullptr, nullptr);
    if (s->level.Audible()) {
      me->CloseMeter(*s);
      me->Recount();
    }
  }

  static void OnLevel(pa_stream* meter, size_t, void* self) {
    auto* me = static_cast<PulseOutputActivity*>(self);
    float peak = 0.0f;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(meter) > 0 && pa_stream_peek(meter, &data, &bytes) == 0 &&
           bytes > 0) {
      if (data) {
        const auto* values = static_cast<const float*>(data);
        for (size_t i = 0; i < bytes / sizeof(float); ++i)
          peak = std::max(peak, std::fabs(values[i]));
      }
      pa_stream_drop(meter);
    }
    if (Stream* s = me->MeteredBy(meter)) {
      const bool was = s->level.Audible();
      if (s->level.Feed(peak) != was) me->Recount();
    }
  }

  void Report(bool playing) {
    reported_ = true;
    lastReport_ = playing;
    report_(playing);
  }

  OutputActivityReport report_;
  std::string socketPath_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  pa_usec_t retryDelay_ = kFirstRetry;
  pa_io_event* watch_ = nullptr;
  int inotify_ = -1;
  bool everConnected_ = false;

  std::map<uint32_t, Stream> streams_;
  uint32_t defaultSink_ = PA_INVALID_INDEX;
  uint32_t ownSink_ = PA_INVALID_INDEX;  // that of the latest tone's stream seen
  bool knowDefault_ = false;
  bool knowStreams_ = false;
  bool reported_ = false;
  bool lastReport_ = false;
};

}  // namespace

std::unique_ptr<OutputActivity> WatchOutputActivity(OutputActivityReport report) {
  auto watcher = std::make_unique<PulseOutputActivity>(std::move(report));
  if (!watcher->Start()) {
    std::fputs("KWEL: OnlyAfterSilence has no effect: the sound library cannot start\n", stderr);
    return nullptr;
  }
  return watcher;
}

}  // namespace kwel
