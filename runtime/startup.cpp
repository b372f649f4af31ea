// The program's entry: builds the console around the guest in a fixed order and
// calls the translated entry point on the main thread.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "audio/audio.h"
#include "input/input.h"
#include "kernel/kernel.h"
#include "netplay/netplay.h"
#include "nv2a/nv2a.h"
#include "renderer/renderer.h"
#include "runtime/runtime.h"
#include "ui/ui.h"

// Brings up the host side step by step on the main thread, then runs the guest's entry point on
// that same thread. The working folder, log and exception handlers come first, followed by the
// setup screen if game files are missing. After that come the guest image and its memory, the
// kernel, graphics, audio and fibers. A missing image, failed memory layout or failed path set-up
// ends the program with exit code 1, while graphics and sound failures are only logged. Later
// steps use what earlier ones leave in globals such as g_guest_base and g_main_window, so the
// order in main matters.
extern HostDirect3D* g_host_direct3d;
extern ApuState* g_apu_state;
extern void* g_host_sound;

namespace {

constexpr int kPathCapacity = 260;
const char kXbePath[] = "assets/QRVN.xbe";

void StartWatchdog() {
  HANDLE self = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it. The duplicate is
  // a real handle that still names the main thread when the watchdog uses it.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return;
  }
  // Stored before the thread is created, so the watchdog finds it from its first instruction.
  g_main_thread = self;
  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(DiagWatchdogThread), nullptr, 0,
                               nullptr);
  // Closing the handle does not stop the thread; it only gives up a reference that is not needed
  // here.
  if (thread) CloseHandle(thread);
}

// Works from the executable's folder; deletes the executable the updater left behind.
void EnterExecutableFolder(wchar_t* assets) {
  wchar_t path[kPathCapacity];
  const DWORD length = GetModuleFileNameW(nullptr, path, kPathCapacity);
  // A length of 260 means the path was cut short. The working folder and the caller's assets value
  // then stay as they were.
  if (length < 1 || length > kPathCapacity - 1) return;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return;
  wchar_t old_path[kPathCapacity];
  // Formed while path still ends in the program's name, so QRVNE.exe gives QRVNE.exe.old; the name
  // is cut off afterwards.
  const int formed = _snwprintf(old_path, kPathCapacity, L"%ls.old", path);
  if (formed > 0 && formed < kPathCapacity) DeleteFileW(old_path);
  *slash = 0;
  // kXbePath and the fallback settings path are relative, so both depend on this folder.
  SetCurrentDirectoryW(path);
  wchar_t formed_assets[kPathCapacity];
  const int n = _snwprintf(formed_assets, kPathCapacity, L"%ls\\assets", path);
  if (n > 0 && n < kPathCapacity) wcscpy(assets, formed_assets);
}

int FatalMissingXbe() {
  char folder[kPathCapacity] = {};
  // The folder is shown because the image path is relative: the same name fails or works depending
  // on where the program runs.
  GetCurrentDirectoryA(kPathCapacity, folder);
  char text[512];
  snprintf(text, sizeof(text),
           "Could not load %s\n(working directory: %s)\n\nExpected the disc contents (QRVN.xbe and the qrvn folder) "
           "in the assets folder next to QRVNE.exe.",
           kXbePath, folder);
  fprintf(stderr, "FATAL: %s\n", text);
  DiagShowErrorBox("QRVNE recomp - startup error", text);
  return 1;
}

int FatalPaths() {
  char text[512];
  snprintf(text, sizeof(text), "Could not form the game and save folders: %s.", xbox_PathInitFailure());
  fprintf(stderr, "FATAL: %s\n", text);
  DiagShowErrorBox("QRVNE recomp - startup error", text);
  return 1;
}

// Reads the guest executable whole; null on any failure (the caller takes the fatal path).
uint8_t* ReadXbe(long* size_out) {
  FILE* f = fopen(kXbePath, "rb");
  if (!f) {
    fprintf(stderr, "Cannot open XBE: %s\n", kXbePath);
    return nullptr;
  }
  uint8_t* buffer = nullptr;
  long size = 0;
  // A failed seek leaves size at 0 and a failed ftell gives -1; either way nothing is allocated
  // and the result is null.
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (size > 0) buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  // A short read counts as a failure, so the caller never gets a partly filled image. A returned
  // buffer belongs to the caller, who must free it.
  if (buffer && fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
    free(buffer);
    buffer = nullptr;
  }
  fclose(f);
  *size_out = size;
  return buffer;
}

// Needs mapped guest memory, because it uses the RAM size and changes page protection. Without the
// environment variable it does nothing.
void ArmWriteWatch() {
  const char* text = getenv("QRVNE_WATCHVA");
  if (!text) return;
  const uint32_t value = static_cast<uint32_t>(strtoul(text, nullptr, 16));
  // The remainder folds a mirrored address onto its RAM offset: with 0x4000000 bytes of RAM,
  // 0x84001000 becomes 0x1000.
  xbox_WriteWatchArm(static_cast<uint32_t>(value % xbox_GetRamSize()));
  // With the page read-only, a write to it raises an access violation, which reaches the vectored
  // handler installed earlier in main.
  xbox_ProtectWatchedPage(PAGE_READONLY);
  fprintf(stderr, "[WATCH] guest 0x%s armed (all views)\n", text);
}

void CreateGraphics(uint32_t width, uint32_t height) {
  // The setup screen may already have made the window, and that one is reused.
  if (!g_main_window) g_main_window = WindowCreateMain();
  if (!g_main_window) fputs("WARNING: window creation failed\n", stderr);
  g_host_direct3d = xbox_Direct3DCreate8(nullptr);
  if (!g_host_direct3d) {
    fputs("WARNING: xbox_Direct3DCreate8 failed\n", stderr);
    return;
  }
  HostPresentParameters parameters = {};
  parameters.back_buffer_width = width;
  parameters.back_buffer_height = height;
  parameters.back_buffer_format = 0x07;  // X8R8G8B8
  parameters.back_buffer_count = 1;
  parameters.multisample_type = 0;
  parameters.swap_effect = 1;  // discard
  parameters.device_window = g_main_window;
  parameters.windowed = 1;
  parameters.auto_depth_stencil = 1;
  parameters.depth_stencil_format = 0x2A;  // D24S8
  const long hr = g_host_direct3d->methods->CreateDevice(g_host_direct3d, 0, 0, g_main_window, 0, &parameters,
                                                         &g_host_device);
  // Negative HRESULT values are failures. The return skips the reset below, which is run only with
  // a device in place.
  if (hr < 0) {
    fprintf(stderr, "WARNING: CreateDevice failed 0x%08lX\n", static_cast<unsigned long>(hr));
    return;
  }
  xbox_PgraphReset();
  fprintf(stderr, "  Graphics: D3D8->D3D11 device created (guest target %ux%u)\n", width, height);
}

}  // namespace

void DiagShowErrorBox(const char* title, const char* text) {
  // A message box blocks forever without a user; tests and headless runs turn it off.
  if (getenv("QRVNE_NOMSGBOX")) return;
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONERROR);
}

void DiagOnExit(void) {
  fprintf(stderr, "[EXIT] process exiting via exit()/CRT (g_esp=0x%08X)\n", g_esp);
  fflush(stderr);
  NetplayShutdown();
}

int main(int, char**, char**) {
  StartWatchdog();

  // A usable relative default in case the executable's folder cannot be determined.
  wchar_t assets[kPathCapacity] = L"assets";
  EnterExecutableFolder(assets);

  setvbuf(stdout, nullptr, _IONBF, 0);
  LogInit();
  // The getter reads the ini file and the setter passes the result and the threshold to the
  // monitor, which knows neither until then.
  SettingsSetPerfMonitor(SettingsGetPerfMonitor());

  // From here on, returns from main and calls to exit() both go through DiagOnExit; abort() does
  // not.
  atexit(DiagOnExit);
  SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(DiagUnhandledExceptionFilter));
  PadMappingLoad(nullptr);
  fputs("=== Quorvane - Static Recompilation ===\n", stderr);
  // The 1 puts this handler at the front of the vectored chain, which Windows runs before
  // frame-based handlers and the unhandled-exception filter.
  AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(xbox_VectoredFaultHandler));

  if (!SetupRequiredFilesPresent(assets)) {
    fprintf(stderr, "[SETUP] game files missing from %ls, showing setup screen\n", assets);
    // Read before the window is created, so that the user's saved video values are in place by
    // then.
    SettingsLoadVideo();
    g_main_window = WindowCreateMain();
    if (!SetupScreenRun(g_main_window, assets)) {
      fputs("[EXIT] setup closed without installing the game files\n", stderr);
      // Closing the setup screen is the user's choice and not an error, so the exit code is 0.
      return 0;
    }
    fputs("[SETUP] game files installed\n", stderr);
  }

  long size = 0;
  uint8_t* image = ReadXbe(&size);
  if (!image) return FatalMissingXbe();
  fprintf(stderr, "XBE loaded: %zu bytes\n", static_cast<size_t>(size));
  if (!xbox_MemoryLayoutInit(image, static_cast<uint64_t>(size))) {
    fputs("FATAL: xbox_MemoryLayoutInit failed\n", stderr);
    free(image);
    return 1;
  }
  fprintf(stderr, "Xbox memory mapped. Offset: 0x%llX\n",
          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(xbox_GetGuestBase())));

  ArmWriteWatch();
  xbox_KernelInit();
  if (!xbox_PathInit(nullptr, getenv("QRVNE_SAVE_DIR"))) {
    free(image);
    return FatalPaths();
  }
  xbox_InstallKernelImports();
  xbox_Nv2aInit(g_guest_base);
  // Needed here too, since the earlier load runs only when the setup screen is shown. The target
  // size below depends on these values.
  SettingsLoadVideo();
  NetplayStartup();
  uint32_t width = 0;
  uint32_t height = 0;
  SettingsGuestTargetSize(SettingsGetWidescreen(), &width, &height);

  CreateGraphics(width, height);

  g_apu_state = xbox_ApuInit(g_guest_base);
  fprintf(stderr, "  APU: %s\n", g_apu_state ? "MCPX APU emulation initialized" : "APU init FAILED");
  const long sound = HostSoundCreate(nullptr, &g_host_sound, nullptr);
  fprintf(stderr, "  DirectSound: %s (hr=0x%08lX)\n", sound >= 0 ? "host DirectSound created" : "FAILED",
          static_cast<unsigned long>(sound));

  xbox_FiberInitPrimary();
  xbox_ApplyHookPresets();
  NetplayReadBootFile();
  HandoffResume();

  fprintf(stderr, "Init complete. Entry=0x%08X  ESP=0x%08X\n--- Calling xbe_entry_point() ---\n", XBE_ENTRY_POINT,
          g_esp);
  fflush(stderr);
  // Called as the last step before the guest starts, so that slow start-up work is not taken for a
  // stall.
  DiagWatchdogGameEntered();
  xbe_entry_point();

  fprintf(stderr, "\nxbe_entry_point returned (g_eax=0x%08X), fault-skips=%llu\n", g_eax,
          static_cast<unsigned long long>(xbox_FaultSkipCount()));
  // Reached only when the guest's entry point returns. The kernel is shut down while guest memory
  // is still mapped, and the image is freed last.
  xbox_KernelShutdown();
  xbox_MemoryLayoutShutdown();
  free(image);
  return 0;
}
