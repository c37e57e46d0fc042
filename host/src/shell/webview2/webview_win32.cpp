/*
 * Hosts the program's pages in WebView2 web views on Windows. It loads the runtime's library that
 * the runtime lookup found and creates an environment through that library's entry point;
 * make_web_view then gives each window a web view whose events are routed through the policy
 * functions and the page bridge. Environment::create must hand an environment to its Ready
 * callback before any view can start in it. Each view's controller arrives asynchronously, and
 * only then are its settings, marker script, asset filter and handlers set and its first page
 * loaded. Messages back to a page go through WebViewPort, which moves every call on the view to
 * the main thread.
 */
#include "shell/webview2/webview_win32.h"

#include <WebView2.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <type_traits>

#include "platform/environment.h"
#include "platform/win32/com_object_win32.h"
#include "shell/webview2/policy.h"
#include "tide/text.h"

// COM objects are destroyed only by their own Release, which deletes the most-derived type: the
// interfaces' non-virtual destructors are never used to delete one.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tide::shell::webview2 {
namespace {

// The runtime's calls take wide strings; on Windows wchar_t is 16 bits, so the UTF-16 units copy
// across one for one.
std::wstring wide(std::string_view utf8) {
  const auto u16 = text::utf8_to_utf16(utf8);
  return {u16.begin(), u16.end()};
}

// A null string from the runtime reads as empty, so a getter that failed and left its out-pointer
// null yields "". The cast relies on wchar_t and char16_t both being 16 bits on Windows.
std::string narrow(const wchar_t* w) {
  if (!w) return {};
  return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w)));
}

// A string the runtime handed over, freed the way it was allocated.
struct CoString {
  // Stays null until a getter fills it; CoTaskMemFree accepts null, so a failed getter costs
  // nothing.
  LPWSTR p = nullptr;
  ~CoString() { CoTaskMemFree(p); }
  CoString() = default;
  // Not copyable, so the buffer is freed exactly once.
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
};

// Holds one reference to a COM interface.
template <class T>
class Ref {
 public:
  Ref() = default;
  // With add false the Ref adopts a reference the caller already owns, as for an object just made
  // with a count of one; with add true it takes one of its own.
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // Copy and swap: the copy AddRefs the new pointer first, so self-assignment never releases the
  // object before it is retained again, and the old pointer is released when the copy dies.
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the current pointer before handing out its slot, because a COM out-parameter
  // overwrites without releasing; reusing a Ref through out() never leaks.
  T** out() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  template <class U>
  Ref<U> as(const IID& iid) const {
    Ref<U> r;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(r.out()));
    return r;
  }

 private:
  T* p_ = nullptr;
};

// A handler object of the runtime's callback interfaces around a function.
template <class I, const IID& Iid, class... A>
Ref<I> callback(std::type_identity_t<std::function<HRESULT(A...)>> fn) {
  // The handler is made with one reference, which the Ref adopts (add false) rather than adding a
  // second.
  return Ref<I>(platform::win32::make_com_callback<I, Iid, A...>(std::move(fn)), false);
}

// Options of the environment: only the compatible version is set; the browser arguments come from
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, set before the first environment.
class Options final : public platform::win32::ComObject<ICoreWebView2EnvironmentOptions,
                                                        IID_ICoreWebView2EnvironmentOptions> {
 public:
  // Each string getter returns a fresh CoTaskMemAlloc copy, because the caller frees it. The
  // setters accept and drop their values, so the options always read the same.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return give(L"", v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    // The only option with a value of its own: the browser version that the environment is asked
    // to be compatible with.
    return give(L"131.0.2903.40", v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  // Copies s with its terminating null (wcslen + 1 wide characters). A null out-pointer gives
  // E_POINTER; a failed allocation gives E_OUTOFMEMORY and leaves *out null.
  static HRESULT give(const wchar_t* s, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, s, bytes);
    return S_OK;
  }
};

class RealEnvironment final : public Environment {
 public:
  RealEnvironment(HMODULE library, ICoreWebView2Environment* env) : library_(library), env_(env) {}
  ~RealEnvironment() override {
    env_ = Ref<ICoreWebView2Environment>();
    // The runtime's library stays loaded: its browser processes may still call back into it.
    (void)library_;
  }
  // Hands out the interface without adding a reference; make_web_view casts it back, and it is
  // valid only while this object lives.
  void* raw() const override { return env_.get(); }

 private:
  HMODULE library_;
  Ref<ICoreWebView2Environment> env_;
};

using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The page's way back: posted to the main thread, where the web view may be called.
class WebViewPort final : public PagePort {
 public:
  // The runtime must outlive the port, because post keeps calling it.
  explicit WebViewPort(Runtime& runtime) : runtime_(runtime) {}
  void attach(ICoreWebView2* view) { view_ = Ref<ICoreWebView2>(view); }
  // On the main thread, when the web view goes.
  void detach() {
    // alive_ is shared with every task already posted, so a task queued before detach finds false
    // and leaves the view alone; after detach, post returns false at once.
    alive_->store(false);
    view_ = Ref<ICoreWebView2>();
  }
  bool post(std::string message) override {
    if (!alive_->load()) return false;
    // The task checks its own copy of the flag before touching this. Because detach and these
    // tasks both run on the main thread, no task reaches view_ after detach.
    runtime_.post_main([this, alive = alive_, message = std::move(message)] {
      if (alive->load() && view_) view_->PostWebMessageAsString(wide(message).c_str());
    });
    return true;
  }

 private:
  Runtime& runtime_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Ref<ICoreWebView2> view_;  // main thread only
};

// Maps the runtime's permission kinds onto the policy's three; every kind but microphone and
// camera becomes other, which permission_decision never grants.
PermissionKind kind_of(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::camera;
    default:
      return PermissionKind::other;
  }
}

class WebViewContent final : public WindowContent {
 public:
  // port_ is declared before bridge_, so the port exists when the bridge is given it; the label is
  // the one from the host's window spec.
  WebViewContent(const WebViewHooks& hooks, const WindowSpec& spec)
      : hooks_(hooks),
        label_(spec.label),
        page_(spec.page),
        transparent_(spec.transparent),
        port_(std::make_shared<WebViewPort>(*hooks.runtime)),
        bridge_(spec.label, port_, *hooks.bridge, *hooks.pages) {}

  // The page leaves the set first so broadcasts stop reaching it, then the port is detached so
  // queued posts are dropped, and only then is the controller closed.
  ~WebViewContent() override {
    hooks_.pages->remove(label_);
    port_->detach();
    if (controller_) controller_->Close();
  }

  // Only asks for a controller; all other setup waits for attach in the completion handler. A
  // failed or empty result leaves the content without a view, while resize still records sizes.
  void start(ICoreWebView2Environment* env, HWND hwnd) {
    env_ = Ref<ICoreWebView2Environment>(env);
    hwnd_ = hwnd;
    auto alive = alive_;
    env->CreateCoreWebView2Controller(
        hwnd,
        callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                 ICoreWebView2Controller*>([this, alive](
                                               HRESULT hr,
                                               ICoreWebView2Controller* controller) -> HRESULT {
          if (!*alive || FAILED(hr) || !controller) return S_OK;
          attach(controller);
          return S_OK;
        }).get());
  }

  // The sizes are kept so that attach can apply them when the controller arrives later; until then
  // only the fields change.
  void resize(int width, int height) override {
    width_ = width;
    height_ = height;
    if (controller_) controller_->put_Bounds(RECT{0, 0, width, height});
  }

 private:
  void attach(ICoreWebView2Controller* controller) {
    controller_ = Ref<ICoreWebView2Controller>(controller);
    // get_CoreWebView2 fills the slot with a reference that the Ref owns; without a view, nothing
    // is registered and the page never joins the set.
    controller_->get_CoreWebView2(view_.out());
    if (!view_) return;
    port_->attach(view_.get());
    // The page joins the set only after the port has its view, so events are posted only to a view
    // that exists.
    hooks_.pages->add(label_, port_);
    controller_->put_Bounds(RECT{0, 0, width_, height_});
    // Windows asked to be transparent get a background with alpha 0. This needs the Controller2
    // interface; a runtime without it keeps the default background.
    if (transparent_) {
      if (auto c2 = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
        c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    Ref<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
    }
    // Registered before the first navigation, so every document, the first included, runs the
    // marker first; an invalid label gives an empty script.
    view_->AddScriptToExecuteOnDocumentCreated(wide(marker_script(label_)).c_str(), nullptr);

    // The filter covers every request under our origin in any context, so serve sees all of them;
    // the origin never resolves, so a request left unanswered fails.
    const std::wstring filter = wide(std::string(kOrigin) + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler,
                 IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              serve(args);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              // get_Source gives the sending document's address, which the bridge weighs. A
              // message that is not a string is dropped before it reaches the bridge.
              CoString source, text;
              args->get_Source(&source.p);
              if (FAILED(args->TryGetWebMessageAsString(&text.p))) return S_OK;
              bridge_.on_message(narrow(source.p), narrow(text.p));
              return S_OK;
            })
            .get(),
        &token);
    view_->add_PermissionRequested(
        callback<ICoreWebView2PermissionRequestedEventHandler,
                 IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2PermissionRequestedEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              // When the policy answers default_handling, the state is left untouched and the
              // runtime's default applies.
              COREWEBVIEW2_PERMISSION_KIND kind{};
              CoString uri;
              args->get_PermissionKind(&kind);
              args->get_Uri(&uri.p);
              if (permission_decision(kind_of(kind), narrow(uri.p)) == PermissionAnswer::allow)
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler,
                 IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              // The program's windows are made through the shell; a page never opens a browser
              // window of its own. Links go to the system's browser.
              CoString uri;
              args->get_Uri(&uri.p);
              // Marked handled in every case, so no browser window opens; only open_externally
              // addresses leave the program, and all others end here.
              args->put_Handled(TRUE);
              const auto url = narrow(uri.p);
              if (navigation_decision(url) == Navigation::open_externally)
                hooks_.open_externally(url);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler,
                 IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              CoString uri;
              args->get_Uri(&uri.p);
              const auto url = narrow(uri.p);
              // Allowed navigations proceed untouched. Any other is cancelled, and only openable
              // links are then handed to the system's handler.
              const auto decision = navigation_decision(url);
              if (decision == Navigation::allow) return S_OK;
              args->put_Cancel(TRUE);
              if (decision == Navigation::open_externally) hooks_.open_externally(url);
              return S_OK;
            })
            .get(),
        &token);
    // The first page loads only after every handler above is in place, so its requests are served
    // and its messages are heard.
    view_->Navigate(wide(page_url(page_)).c_str());
  }

  // Answers one request from the embedded assets. A request that is not ours (nullopt) is left to
  // the runtime; a missing asset under our origin gets the 404 text.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request) return;
    CoString uri;
    request->get_Uri(&uri.p);
    auto answer = serve_asset(hooks_.assets, narrow(uri.p));
    if (!answer) return;
    // SHCreateMemStream returns a stream holding one reference, which the Ref adopts instead of
    // adding another.
    Ref<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                          static_cast<UINT>(answer->body.size())),
                        false);
    // nosniff makes the browser keep the given type, and no-cache makes each load ask again, which
    // serve answers from memory.
    const std::wstring headers = wide("Content-Type: " + std::string(answer->mime) +
                                      "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: "
                                      "no-cache");
    Ref<ICoreWebView2WebResourceResponse> response;
    // The status text is "OK" for 200 and "Not Found" otherwise; serve_asset yields only 200 or
    // 404.
    env_->CreateWebResourceResponse(stream.get(), answer->status,
                                    answer->status == 200 ? L"OK" : L"Not Found", headers.c_str(),
                                    response.out());
    if (response) args->put_Response(response.get());
  }

  WebViewHooks hooks_;
  std::string label_;
  std::string page_;
  bool transparent_;
  std::shared_ptr<WebViewPort> port_;
  PageBridge bridge_;
  // Shared with the controller callback, which checks it before using this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Ref<ICoreWebView2Environment> env_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  HWND hwnd_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

// Gathers the real system calls for find_runtime_client: the environment variable, a registry
// reader and a file check.
RuntimeProbe system_runtime_probe() {
  RuntimeProbe probe;
  probe.fixed_folder = platform::get_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  probe.read_registry = [](RegistryRoot root, std::string_view key,
                           std::string_view value) -> std::optional<std::string> {
    // Both local-machine roots read HKLM; the flag picks the 32-bit view for local_machine_wow64
    // and the 64-bit view for local_machine. current_user reads HKCU with no view flag.
    HKEY hive = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DWORD flags = RRF_RT_REG_SZ;
    if (root == RegistryRoot::local_machine_wow64) flags |= RRF_SUBKEY_WOW6432KEY;
    if (root == RegistryRoot::local_machine) flags |= RRF_SUBKEY_WOW6464KEY;
    const std::wstring k = wide(key), v = wide(value);
    // Two calls: the first, with no buffer, learns the size in bytes, and the second fills a
    // buffer one character larger. A value that is missing, not a string, or grows between the
    // calls gives nullopt.
    DWORD bytes = 0;
    if (RegGetValueW(hive, k.c_str(), v.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    std::wstring out(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(hive, k.c_str(), v.c_str(), flags, nullptr, out.data(), &bytes) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // Reads up to the first null, so the spare terminator room never reaches the result.
    return narrow(out.c_str());
  };
  probe.file_exists = [](const std::string& path) {
    std::error_code ec;
    // ec absorbs any error, so a path that cannot be checked counts as missing instead of
    // throwing.
    return std::filesystem::is_regular_file(std::filesystem::path(wide(path)), ec);
  };
  return probe;
}

// Failures found at once come back as an error text. Otherwise the result is nullopt, and ready is
// called from the completion handler with either an environment or an error.
std::optional<std::string> Environment::create(const RuntimeClient& client,
                                               const std::string& user_data_folder, Ready ready) {
  // The web views live in this thread's single-threaded apartment, as the runtime requires.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means COM was already set up on this thread in another mode; start-up goes
  // on in that case.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return "cannot initialise COM on the main thread";
  HMODULE library = LoadLibraryW(wide(client.library).c_str());
  if (!library) return "cannot load " + client.library;
  // The double cast goes from FARPROC through void* to the entry point's signature.
  auto create = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
      GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return client.library + " does not create web-view environments";
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(
      [library, ready](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        // The HRESULT goes into the message through to_string, as a signed decimal number.
        if (FAILED(hr) || !env) {
          ready(nullptr, "the WebView2 environment failed (HRESULT " + std::to_string(hr) + ")");
          return S_OK;
        }
        // The handler's copy of the module handle passes to RealEnvironment together with the
        // environment.
        ready(std::make_unique<RealEnvironment>(library, env), {});
        return S_OK;
      });
  // make_com_object's first reference is adopted; the two static_casts reach the IUnknown through
  // the options' interface.
  Ref<Options> options(platform::win32::make_com_object<Options>(), false);
  const HRESULT hr =
      create(true, static_cast<int>(client.kind), wide(user_data_folder).c_str(),
             static_cast<IUnknown*>(static_cast<ICoreWebView2EnvironmentOptions*>(options.get())),
             handler.get());
  if (FAILED(hr))
    return "cannot create the WebView2 environment (HRESULT " + std::to_string(hr) + ")";
  return std::nullopt;
}

std::unique_ptr<WindowContent> make_web_view(Environment& env, const WebViewHooks& hooks,
                                             const WindowSpec& spec,
                                             platform::NativeWindow window) {
  auto content = std::make_unique<WebViewContent>(hooks, spec);
  // The native window becomes the HWND the controller is created in; the returned content owns the
  // web view from here on.
  content->start(static_cast<ICoreWebView2Environment*>(env.raw()), reinterpret_cast<HWND>(window));
  return content;
}

void tell_no_runtime(const std::string& message) {
  // Its own thread: start-up goes on with the browser window while the user reads.
  std::thread([text = wide(message)] {
    MessageBoxW(nullptr, text.c_str(), L"Corvin Tide",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }).detach();
}

}  // namespace tide::shell::webview2
