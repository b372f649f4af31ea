// The setup screen: a small Dear ImGui window inside the main window that asks for
// the disc image, runs the installer on a worker thread and shows its progress. It
// has its own Direct3D 11 device and swap chain; the game's renderer comes later.
#include "ui/setup_screen.h"

#include <windows.h>
#include <commdlg.h>
#include <d3d11.h>
#include <shellapi.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "imgui_impl_dx11.h"
#include "imgui_impl_win32.h"
#include "runtime/runtime.h"

// The backend's header leaves this declaration to its users, so that it does not have to include
// windows.h.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Shared by the main thread, the window procedure and the worker. While the worker runs, progress
// is read through atomics; its result and message are read only after the thread has ended.
SetupScreen g_setup_screen;

namespace {

constexpr float kWindowWidth = 560.0f;
constexpr float kButtonWidth = 120.0f;
constexpr float kBrowseWidth = 90.0f;
constexpr double kGigabyte = 1073741824.0;
const ImVec4 kErrorColour(1.0f, 0.45f, 0.35f, 1.0f);

// Owns one reference to each interface; SetupReleaseDevice gives them back. The width and height
// are those last used for the buffers, which ResizeWhenChanged compares with the window.
struct SetupDevice {
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  IDXGISwapChain* swap_chain;
  ID3D11RenderTargetView* view;
  UINT width;
  UINT height;
};
SetupDevice g_device;

void ShowDeviceError(HWND window) {
  const char text[] = "Could not start Direct3D 11 for the setup screen.";
  // Written before the environment check, so the failure is still reported when the box is turned
  // off.
  fprintf(stderr, "[SETUP] %s\n", text);
  // A message box blocks forever without a user; tests and headless runs turn it off.
  if (getenv("QRVNE_NOMSGBOX")) return;
  MessageBoxA(window, text, "Quorvane", MB_OK | MB_ICONERROR);
}

bool SetupCreateRenderTarget() {
  ID3D11Texture2D* back = nullptr;
  if (FAILED(g_device.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
    return false;
  const HRESULT hr = g_device.device->CreateRenderTargetView(back, nullptr, &g_device.view);
  // The view keeps its own reference to the back buffer, so this one is dropped whether or not the
  // view was made.
  back->Release();
  return SUCCEEDED(hr);
}

void ReleaseView() {
  if (g_device.view) g_device.view->Release();
  // Cleared so that a second call does nothing and PresentFrame can see that there is no view.
  g_device.view = nullptr;
}

void SetupReleaseDevice() {
  // The context lets go of the bound view and submits its queued work before the objects are
  // released. Each pointer is tested because CreateDevice also comes here when only some of them
  // exist.
  if (g_device.context) {
    g_device.context->ClearState();
    g_device.context->Flush();
  }
  ReleaseView();
  if (g_device.swap_chain) g_device.swap_chain->Release();
  if (g_device.context) g_device.context->Release();
  if (g_device.device) g_device.device->Release();
  g_device = {};
}

bool CreateDevice(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferCount = 1;
  desc.BufferDesc.Width = static_cast<UINT>(client.right - client.left);
  desc.BufferDesc.Height = static_cast<UINT>(client.bottom - client.top);
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = window;
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                   D3D11_SDK_VERSION, &desc, &g_device.swap_chain, &g_device.device,
                                                   nullptr, &g_device.context);
  if (FAILED(hr) || !SetupCreateRenderTarget()) {
    SetupReleaseDevice();
    return false;
  }
  g_device.width = desc.BufferDesc.Width;
  g_device.height = desc.BufferDesc.Height;
  return true;
}

void ResizeWhenChanged(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  const UINT width = static_cast<UINT>(client.right - client.left);
  const UINT height = static_cast<UINT>(client.bottom - client.top);
  // A minimised window has an empty client area; the old buffers are then kept until it has a size
  // again.
  if (!width || !height || (width == g_device.width && height == g_device.height)) return;
  // ResizeBuffers fails while a view of the back buffer is still held, so the view goes first and
  // is made anew afterwards. The 0 and the unknown format keep the present buffer count and
  // format.
  ReleaseView();
  g_device.swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, 0);
  SetupCreateRenderTarget();
  g_device.width = width;
  g_device.height = height;
}

void PresentFrame(bool draw_lists, UINT sync_interval) {
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // The view can be missing when it could not be recreated after a resize; the clear is then
  // skipped. It is bound again in every frame because a resize replaces it.
  if (g_device.view) {
    g_device.context->OMSetRenderTargets(1, &g_device.view, nullptr);
    g_device.context->ClearRenderTargetView(g_device.view, black);
  }
  if (draw_lists) ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
  g_device.swap_chain->Present(sync_interval, 0);
}

// Reads the image path without a lock. That works because the path stays unchanged while the stage
// is working: drops are then refused, and the page with Browse is not drawn.
DWORD WINAPI SetupWorkerThread(void*) {
  SetupScreen& s = g_setup_screen;
  s.worker_result = SetupInstallFromDiscImage(s.image_path, s.assets_folder, &s.progress, s.worker_message,
                                              sizeof s.worker_message);
  return 0;
}

bool BrowseForImage() {
  wchar_t chosen[kSetupImagePathCapacity] = {};
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = static_cast<HWND>(g_setup_screen.window);
  dialog.lpstrFilter = L"Xbox disc image (*.xiso, *.iso)\0*.xiso;*.iso\0All files (*.*)\0*.*\0";
  dialog.lpstrFile = chosen;
  dialog.nMaxFile = kSetupImagePathCapacity;
  dialog.lpstrTitle = L"Select your Quorvane disc image";
  // OFN_NOCHANGEDIR stops the dialog from moving the process's current directory, which would
  // redirect every relative path.
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  // Cancelling leaves the image chosen earlier in place.
  if (!GetOpenFileNameW(&dialog)) return false;
  SetupChooseImage(chosen);
  return true;
}

void StartWorker() {
  SetupScreen& s = g_setup_screen;
  // All of this is reset before the thread exists, since the worker may write to it at once. It
  // also clears a cancel request left by an earlier run, which would otherwise stop the new one.
  s.worker_message[0] = 0;
  s.error[0] = 0;
  s.worker_result = false;
  memset(&s.progress, 0, sizeof s.progress);
  s.worker = CreateThread(nullptr, 0, SetupWorkerThread, nullptr, 0, nullptr);
  if (s.worker) {
    s.stage = kSetupWorking;
  } else {
    // The stage is still idle, so the same page stays up and shows this text.
    snprintf(s.error, sizeof s.error, "Could not start the extraction.");
  }
}

void DrawWorkingPage() {
  InstallProgress& p = g_setup_screen.progress;
  // A total of 0 means the copy has not begun: the page then says it is checking, and the bar
  // stays empty.
  const uint64_t total = std::atomic_ref<uint64_t>(p.bytes_total).load();
  const uint64_t copied = std::atomic_ref<uint64_t>(p.bytes_copied).load();
  ImGui::TextWrapped("%s", total ? "Copying the game files into the assets folder..." : "Checking the disc image...");
  const float fraction = total ? static_cast<float>(static_cast<double>(copied) / static_cast<double>(total)) : 0.0f;
  char overlay[64] = {};
  if (total) snprintf(overlay, sizeof overlay, "%.2f / %.2f GB", copied / kGigabyte, total / kGigabyte);
  ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), total ? overlay : nullptr);
  if (total) {
    const long count = std::atomic_ref<int32_t>(p.file_count).load();
    // Shows the file in progress, not those finished: with 31 files, 0 done reads "File 1 of 31".
    // The limit keeps 31 done from reading 32.
    long done = std::atomic_ref<int32_t>(p.files_done).load() + 1;
    if (done > count) done = count;
    char name[kInstallFileNameCapacity];
    SetupCurrentFileGet(&p, name, sizeof name);
    ImGui::TextDisabled("File %ld of %ld: %s", done, count, name);
  }
  ImGui::Separator();
  // Only asks the worker to stop. The page stays until the thread has ended and TakeEndedWorker
  // changes the stage.
  if (ImGui::Button("Cancel", ImVec2(kButtonWidth, 0))) std::atomic_ref<int32_t>(p.cancel).exchange(1);
}

void DrawIdlePage(bool* quit) {
  SetupScreen& s = g_setup_screen;
  ImGui::TextWrapped("The Quorvane game files are not installed yet.");
  ImGui::TextWrapped(
      "Select your Quorvane (USA, Asia) Xbox disc image in .xiso or .iso format and then click Add. This only happens "
      "once and needs about 4.5 GB of free space.");
  // TextDisabled does not wrap, so its colour is put on wrapped text instead.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("You can also drag the image onto this window.");
  ImGui::PopStyleColor();
  // A negative width leaves that many pixels free at the right, here for the Browse button.
  ImGui::SetNextItemWidth(-kBrowseWidth);
  ImGui::InputTextWithHint("##image", "No disc image selected", s.image_path_utf8, sizeof s.image_path_utf8,
                           ImGuiInputTextFlags_ReadOnly);
  ImGui::SameLine();
  const bool chosen = ImGui::Button("Browse...", ImVec2(-FLT_MIN, 0)) && BrowseForImage();
  if (s.error[0] && !chosen) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", s.error);
    ImGui::PopStyleColor();
  }
  ImGui::Separator();
  // Tests the wide path, which the worker uses, and not the UTF-8 copy, which is only for display.
  // An image whose name could not be converted can still be added.
  ImGui::BeginDisabled(s.image_path[0] == 0);
  if (ImGui::Button("Add", ImVec2(kButtonWidth, 0))) StartWorker();
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Quit", ImVec2(kButtonWidth, 0))) *quit = true;
}

void SetupScreenDraw(bool* quit) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its contents, and the pivot of 0.5 keeps it centred as the
  // pages differ in height.
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0.0f), ImGuiCond_Always);
  ImGui::Begin("Quorvane - Game files", nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  if (g_setup_screen.stage == kSetupWorking) {
    DrawWorkingPage();
  } else {
    DrawIdlePage(quit);
  }
  ImGui::End();
}

void TakeEndedWorker() {
  SetupScreen& s = g_setup_screen;
  // The wait has a timeout of 0, so it only polls and never holds up a frame. The stage is tested
  // first because there is no thread handle while idle.
  if (s.stage != kSetupWorking || WaitForSingleObject(s.worker, 0) != WAIT_OBJECT_0) return;
  CloseHandle(s.worker);
  s.worker = nullptr;
  if (s.worker_result) {
    s.stage = kSetupInstalled;
  } else {
    s.stage = kSetupIdle;
    // Back on the idle page the worker's message appears as the error, and the chosen image is
    // still there for another try.
    snprintf(s.error, sizeof s.error, "%s", s.worker_message);
  }
}

}  // namespace

void SetupChooseImage(const wchar_t* path) {
  SetupScreen& s = g_setup_screen;
  wcsncpy(s.image_path, path, kSetupImagePathCapacity - 1);
  // wcsncpy writes no terminator when the path fills the space it was given.
  s.image_path[kSetupImagePathCapacity - 1] = 0;
  // The conversion also fails when the text does not fit, and may leave part of it behind; the
  // field is then emptied.
  if (!WideCharToMultiByte(CP_UTF8, 0, s.image_path, -1, s.image_path_utf8, sizeof s.image_path_utf8, nullptr,
                           nullptr))
    s.image_path_utf8[0] = 0;
  s.error[0] = 0;
}

bool SetupScreenRun(void* main_window, const wchar_t* assets_folder) {
  SetupScreen& s = g_setup_screen;
  HWND window = static_cast<HWND>(main_window);
  s.window = main_window;
  s.assets_folder = assets_folder;
  s.stage = kSetupIdle;
  // Failing here needs no cleanup: CreateDevice has released its own objects, and Dear ImGui has
  // not been started yet.
  if (!window || !CreateDevice(window)) {
    ShowDeviceError(window);
    return false;
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  // Keeps Dear ImGui from writing its settings file.
  io.IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplWin32_Init(window);
  ImGui_ImplDX11_Init(g_device.device, g_device.context);
  DragAcceptFiles(window, TRUE);
  // Set only once the context and both backends exist, because from now on SetupWndProc passes
  // messages to them.
  s.active = 1;

  bool quit = false;
  while (s.stage != kSetupInstalled && !quit) {
    MSG message;
    bool closed = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        closed = true;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (closed) break;
    // Polled after the messages and before drawing, so a finished installation leaves the loop
    // without another frame.
    TakeEndedWorker();
    if (s.stage == kSetupInstalled) break;
    // The screen's frames are the main thread's sign of life for the watchdog.
    InterlockedIncrement(&g_frame_heartbeat);
    ResizeWhenChanged(window);
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    SetupScreenDraw(&quit);
    ImGui::Render();
    // Waiting for the vertical refresh also paces this loop, which has no other pause.
    PresentFrame(true, 1);
  }

  // Leaving during an installation must wait for the worker: it still uses the shared state and
  // the caller's assets folder string. The cancel request comes first to shorten that wait.
  if (s.worker) {
    std::atomic_ref<int32_t>(s.progress.cancel).exchange(1);
    WaitForSingleObject(s.worker, INFINITE);
    CloseHandle(s.worker);
    s.worker = nullptr;
  }
  // Leaves a black window behind instead of the last picture of the setup page.
  PresentFrame(false, 0);
  // Cleared before the shutdown, so messages that arrive meanwhile no longer reach the backends.
  s.active = 0;
  DragAcceptFiles(window, FALSE);
  // Torn down in reverse order: the backends need the context, and the Direct3D backend holds
  // objects made from the device, so the device goes last.
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  SetupReleaseDevice();
  return s.stage == kSetupInstalled;
}

intptr_t SetupWndProc(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  SetupScreen& s = g_setup_screen;
  if (!s.active) return 0;
  if (message == WM_DROPFILES) {
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    wchar_t path[kSetupImagePathCapacity];
    // Without a buffer the call returns the length excluding the terminator, so the test must be
    // "less than" to leave room for it. Only the first dropped file is taken, and only while idle.
    if (s.stage == kSetupIdle && DragQueryFileW(drop, 0, nullptr, 0) < kSetupImagePathCapacity &&
        DragQueryFileW(drop, 0, path, kSetupImagePathCapacity))
      SetupChooseImage(path);
    // The drop's memory must be freed even when its path was refused.
    DragFinish(drop);
    return 1;
  }
  LRESULT taken = 0;
  if (ImGui::GetCurrentContext())
    taken = ImGui_ImplWin32_WndProcHandler(static_cast<HWND>(window), message, wparam, lparam);
  if (message == WM_SETCURSOR) {
    // Over the frame, 0 leaves the choice to the default handling, which shows the resize arrows.
    if (LOWORD(lparam) != HTCLIENT) return 0;
    // Used when Dear ImGui has not set a cursor itself, so the pointer stays visible over the
    // setup screen.
    if (!taken) SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return 1;
  }
  // Keys are claimed whether or not Dear ImGui wanted them, so they go no further while the screen
  // is up. Other messages, mouse input among them, are reported as not handled.
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR;
}
