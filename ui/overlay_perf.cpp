// The Performance window under the menu: the frame-time history as stacked bars, one
// colour per part of the frame, with the 60 Hz line and a legend.
#include <imgui.h>

#include <cstdio>

#include "ui/overlay.h"

namespace {

// Indexed by part, like the ms array and PerfPartName, so the order here must follow theirs. A
// part added without a colour would get 0, which is fully transparent and leaves a gap in the bar.
const ImU32 PART_COLOURS[PERF_PART_COUNT] = {
    IM_COL32(110, 130, 160, 255), IM_COL32(240, 150, 40, 255), IM_COL32(220, 60, 60, 255),
    IM_COL32(240, 220, 60, 255),  IM_COL32(80, 200, 90, 255),  IM_COL32(70, 200, 220, 255),
    IM_COL32(160, 100, 220, 255), IM_COL32(230, 100, 180, 255), IM_COL32(60, 60, 70, 255),
    IM_COL32(120, 120, 120, 255),
};
const ImU32 GRAPH_BACKGROUND = IM_COL32(20, 20, 24, 255);
const ImU32 FRAME_LINE = IM_COL32(255, 255, 255, 200);
const ImU32 FRAME_LABEL = IM_COL32(255, 255, 255, 220);
const ImU32 SCALE_LABEL = IM_COL32(200, 200, 200, 220);
// The graph's 150 pixels plus 4 of space before the legend.
constexpr float GRAPH_RESERVED = 154.0f;
constexpr float LEGEND_GAP = 14.0f;
constexpr float SWATCH_INSET = 2.0f;

PerfFrameTimes g_history[PERF_HISTORY_CAPACITY];

}  // namespace

void OverlayDrawPerfWindow(float menu_x, float menu_y, float menu_width, float menu_height) {
  // A negative count draws no bars, since the loop below does not run, and it is passed on as 0
  // for the scale.
  const int32_t count = PerfCopyHistory(g_history, PERF_HISTORY_CAPACITY);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float top = OverlayPerfWindowTop(menu_y + menu_height, viewport->Pos.y + viewport->Size.y);
  // Position and size are set at every draw, so the window follows the menu when that moves or
  // changes its size.
  ImGui::SetNextWindowPos(ImVec2(menu_x, top), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(menu_width, OVERLAY_PERF_WINDOW_HEIGHT), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("Performance", nullptr, flags)) {
    const float scale_top = OverlayPerfScaleTop(g_history, count < 0 ? 0 : count);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float bottom = origin.y + OVERLAY_PERF_GRAPH_HEIGHT;
    const float right = origin.x + width;
    list->AddRectFilled(origin, ImVec2(right, bottom), GRAPH_BACKGROUND);
    for (int32_t j = 0; j < count; ++j) {
      float left = 0, bar = 0;
      OverlayPerfBar(j, count, right, width, &left, &bar);
      // The parts stack upwards from the bottom edge. With a scale top of 33.33 ms, a part of 10
      // ms is 45 pixels high, and the next one starts where it ends.
      float y = bottom;
      for (int32_t part = 0; part < PERF_PART_COUNT; ++part) {
        const float ms = g_history[j].ms[part];
        // A negative part would move y back down and draw over the parts below it.
        if (ms <= 0) continue;
        const float height = ms / scale_top * OVERLAY_PERF_GRAPH_HEIGHT;
        list->AddRectFilled(ImVec2(left, y - height), ImVec2(left + bar, y), PART_COLOURS[part]);
        y -= height;
      }
    }
    // At the smallest scale, 33.33 ms, the line sits 75 pixels up, half the graph. A slow frame
    // raises the scale and so lowers the line.
    const float line_y = bottom - OVERLAY_PERF_FRAME_MS / scale_top * OVERLAY_PERF_GRAPH_HEIGHT;
    list->AddLine(ImVec2(origin.x, line_y), ImVec2(right, line_y), FRAME_LINE, 1.0f);
    list->AddText(ImVec2(origin.x + 4, line_y - ImGui::GetTextLineHeight()), FRAME_LABEL, "16.7 ms");
    char label[32];
    std::snprintf(label, sizeof(label), "%.0f ms", scale_top);
    list->AddText(ImVec2(origin.x + 4, origin.y + 2), SCALE_LABEL, label);
    // Draw-list calls do not move the layout cursor. This reserves the graph's space, so the
    // legend starts below it.
    ImGui::Dummy(ImVec2(width, GRAPH_RESERVED));

    const float line = ImGui::GetTextLineHeight();
    // The content region is relative to the window, while the cursor positions it is compared with
    // are screen coordinates.
    const float legend_right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    for (int32_t part = 0; part < PERF_PART_COUNT; ++part) {
      const char* name = PerfPartName(part);
      const float item = line + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(name).x;
      if (part > 0) {
        // The cursor is first put behind the previous entry to see whether this one still fits; if
        // not, NewLine takes it to the next row. An entry is thus never split between swatch and
        // name.
        ImGui::SameLine(0.0f, LEGEND_GAP);
        if (ImGui::GetCursorScreenPos().x + item > legend_right) ImGui::NewLine();
      }
      const ImVec2 at = ImGui::GetCursorScreenPos();
      list->AddRectFilled(ImVec2(at.x + SWATCH_INSET, at.y + SWATCH_INSET),
                          ImVec2(at.x + line - SWATCH_INSET, at.y + line - SWATCH_INSET), PART_COLOURS[part]);
      // Claims the square that was just drawn, so the name is laid out beside it.
      ImGui::Dummy(ImVec2(line, line));
      ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
      ImGui::TextUnformatted(name);
    }
  }
  // Dear ImGui needs End for every Begin, even when Begin returned false, so it stands outside the
  // block.
  ImGui::End();
}
