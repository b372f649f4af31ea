/*
 * Prepares and runs QRVNE.exe with the synthetic guest. Stage fills a new temporary folder with
 * the program, an installed-looking assets tree and the optional settings; Start launches the
 * program there; Finish waits and then reads the results file from the save root. A GuestRun
 * carries the paths between these steps, and its ran flag must be checked after Stage, because a
 * skipped run has empty paths.
 */
#include "tests/support/synthetic_guest.h"

#include <windows.h>

#include "tests/support/installed_assets.h"

namespace synthetic {

namespace {

// The native build's folders reach the Windows side through Wine's Z: drive.
std::wstring HostFolder(const char* unix_path) {
  // Wine maps Z: to the Unix root, so /home/a becomes Z:\home\a.
  std::wstring out = L"Z:";
  for (const char* p = unix_path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

}  // namespace

GuestRun Stage(const wchar_t* tag, const char* settings_ini, const std::vector<ExtraFile>& extra_files) {
  GuestRun run = {};
  if (!QRVNE_GUEST_TRANSLATED) {
    run.skip_reason = "QRVNE.exe runs the hand-written guest: no translated scenes";
    return run;
  }
  const std::wstring assets = HostFolder(QRVNE_GUEST_ASSETS);
  if (GetFileAttributesW((assets + L"\\QRVN.xbe").c_str()) == INVALID_FILE_ATTRIBUTES) {
    run.skip_reason = "the staged guest assets are not reachable from here";
    return run;
  }
  run.folder = child::MakeTempFolder(tag);
  child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE.exe", run.folder, L"QRVNE.exe");
  // An installed folder around the executable, and the disc files the scenes read.
  installed::Stage(run.folder + L"\\assets", child::ReadFile(assets + L"\\QRVN.xbe"));
  // Copied after installed::Stage because CopyFileW creates no folders: assets\QRVN has to exist
  // by now. A file of the same name staged there is overwritten.
  child::CopyInto(assets + L"\\QRVN\\synthetic.dat", run.folder + L"\\assets\\QRVN", L"synthetic.dat");
  for (const wchar_t* movie : {L"synthetic_movie.sfd", L"synthetic_silent.sfd"})
    child::CopyInto(assets + L"\\QRVN\\" + movie, run.folder + L"\\assets\\QRVN", movie);
  if (settings_ini) child::WriteFile(run.folder + L"\\qrvne_settings.ini", settings_ini);
  // Written last, so an entry named like an earlier file, such as qrvne_settings.ini, replaces it.
  for (const ExtraFile& file : extra_files) child::WriteFile(run.folder + L"\\" + file.first, file.second);
  run.saves = run.folder + L"\\saves";
  // Set before any process exists: it means the folder was staged, not that the program succeeded.
  run.ran = true;
  return run;
}

child::Running Start(const GuestRun& run) {
  // The child copies this process's environment when it is created, so the save root is set just
  // before and cleared right after; children started side by side each get their own.
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", run.saves.c_str());
  SetEnvironmentVariableW(L"QRVNE_NOMSGBOX", L"1");
  child::Running running = child::Start(run.folder + L"\\QRVNE.exe", run.folder);
  SetEnvironmentVariableW(L"QRVNE_SAVE_DIR", nullptr);
  return running;
}

void Finish(GuestRun* run, child::Running* running, unsigned timeout_ms) {
  run->result = child::Finish(running, timeout_ms);
  // Read only after the process has ended or been terminated; a missing file gives an empty
  // string.
  run->scenes = child::ReadFile(run->saves + L"\\TitleData\\qrvn_scenes.txt");
}

GuestRun Run(const wchar_t* tag, const char* settings_ini, const std::vector<ExtraFile>& extra_files) {
  GuestRun run = Stage(tag, settings_ini, extra_files);
  if (!run.ran) return run;
  child::Running running = Start(run);
  Finish(&run, &running, 120000);
  return run;
}

}  // namespace synthetic
