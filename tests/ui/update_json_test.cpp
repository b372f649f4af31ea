/*
 * Checks how the newest release is picked from a JSON list, and the two scanners that find a
 * value's end and an object's key. Release builds list elements with awkward text in them, PickOf
 * runs the picker with full-size buffers, and a table compares the outcome case by case. The
 * scanner test then works on raw text and compares the positions returned with ones found by plain
 * search.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/update.h"

namespace {

// The url value holds a brace, a bracket and an escaped quote, which throw off a scanner that
// counts brackets inside strings. The arguments go in unescaped, so callers supply any JSON
// escapes themselves, and extra must end with its own comma. The first asset is not a zip, so the
// picker has to look past it.
std::string Release(const std::string& tag, const std::string& url, bool draft = false,
                    const std::string& extra = "") {
  return "{\"url\":\"https://x/{[\\\"\",\"tag_name\":\"" + tag + "\",\"draft\":" + (draft ? "true" : "false") +
         ",\"prerelease\":true," + extra + "\"assets\":[{\"name\":\"notes.txt\",\"browser_download_url\":" +
         "\"https://h/notes.txt\"},{\"browser_download_url\":\"" + url + "\"}]}";
}

struct Pick {
  bool ok;
  std::string tag, url;
};

// The results are copied into strings because the buffers end with this call.
Pick PickOf(const std::string& json, const char* line = "netplay") {
  char tag[UPDATE_TAG_CAPACITY] = {}, url[UPDATE_URL_CAPACITY] = {};
  const bool ok = UpdatePickNewestRelease(json.c_str(), line, tag, sizeof(tag), url, sizeof(url));
  return {ok, tag, url};
}

TEST(ReleaseList, PickTable) {
  const std::string zip9 = "https://h/d/netplay-v1.0.9/QRVNE.zip";
  // The upper-case extension must be accepted too. As text 1.0.10 sorts before 1.0.9, so picking
  // this one needs a numeric comparison.
  const std::string zip10 = "https://h/d/netplay-v1.0.10/QRVNE.ZIP";
  // The url pointers refer to zip9 and zip10, which have to outlive the table.
  struct Case {
    const char* what;
    std::string json;
    bool ok;
    const char* tag;
    const char* url;
  } cases[] = {
      {"numbers compare as numbers", "[" + Release("netplay-v1.0.9", zip9) + "," + Release("netplay-v1.0.10", zip10) + "]",
       true, "netplay-v1.0.10", zip10.c_str()},
      {"a newer draft is left out", " \r\n\t[" + Release("netplay-v1.0.10", zip10, true) + "," + Release("netplay-v1.0.9", zip9) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"no zip asset", "[" + Release("netplay-v1.0.10", "https://h/QRVNE.7z") + "," + Release("netplay-v1.0.9", zip9) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"plain http archive", "[" + Release("netplay-v1.0.10", "http://h/QRVNE.zip") + "," + Release("netplay-v1.0.9", zip9) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"escaped url", "[" + Release("netplay-v1.0.10", "https:\\/\\/h\\/QRVNE.zip") + "," + Release("netplay-v1.0.9", zip9) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"a bare .zip", "[" + Release("netplay-v1.0.10", ".zip") + "]", false, "", ""},
      {"escaped tag", "[" + Release("netplay-v1.0.\\u0031", zip10) + "]", false, "", ""},
      {"long tag", "[" + Release("netplay-v1.0.9" + std::string(20, '0') + "1", zip10) + "," + Release("netplay-v1.0.9", zip9) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"equal versions keep the first", "[" + Release("netplay-v1.0.9", zip9) + "," + Release("netplay-v1.0.9", zip10) + "]",
       true, "netplay-v1.0.9", zip9.c_str()},
      {"other lines and bad tags", "[" + Release("other-v9.0.1", zip10) + "," + Release("netplay-v1.1", zip10) + "," +
       Release("netplay-v1.0.2x", zip10) + "," + Release("netplay-v1.0.3", zip9) + "]", true, "netplay-v1.0.3", zip9.c_str()},
      {"nested text before the keys", "[" + Release("netplay-v1.0.4", zip9, false,
       "\"body\":{\"tag_name\":\"netplay-v9.9.9\",\"a\":[1,{\"b\":\"]}\"}]},") + "]", true, "netplay-v1.0.4", zip9.c_str()},
      {"no release", "[]", false, "", ""},
      {"an object, not a list", Release("netplay-v1.0.9", zip9), false, "", ""},
      {"cut list", "[" + Release("netplay-v1.0.9", zip9), false, "", ""},
      {"elements that are not objects", "[1,\"x\",null," + Release("netplay-v1.0.9", zip9) + "]", true, "netplay-v1.0.9", zip9.c_str()},
      {"assets not a list", "[{\"tag_name\":\"netplay-v1.0.9\",\"assets\":{\"browser_download_url\":\"https://h/a.zip\"}}]",
       false, "", ""},
  };
  for (const Case& c : cases) {
    const Pick pick = PickOf(c.json);
    EXPECT_EQ(pick.ok, c.ok) << c.what;
    // After a failed pick only the result is checked, not what the buffers hold.
    if (c.ok) {
      EXPECT_EQ(pick.tag, c.tag) << c.what;
      EXPECT_EQ(pick.url, c.url) << c.what;
    }
  }
  // The tag needs 14 characters and a terminator, so 8 bytes are too few. The pick must fail
  // rather than return a cut tag or address.
  char tag[8], url[8];
  EXPECT_FALSE(UpdatePickNewestRelease(("[" + Release("netplay-v1.0.9", zip9) + "]").c_str(), "netplay", tag,
                                       sizeof(tag), url, sizeof(url)));
  EXPECT_FALSE(PickOf("[" + Release("netplay-v1.0.9", zip9) + "]", "").ok);
  EXPECT_FALSE(UpdatePickNewestRelease(nullptr, "netplay", tag, 8, url, 8));
}

TEST(JsonScanners, NestedAndEscaped) {
  const std::string text = R"({"a":"x}\"{","b":[1,{"c":"]"}],"k":{"z":1},"key":"v"} tail)";
  const size_t end = UpdateJsonFindEnd(text, 0);
  // The end is the index of the closing brace itself, not one past it. It is asserted because the
  // key searches below use it as their limit.
  ASSERT_EQ(end, text.find(" tail") - 1);
  // The bracket inside the string "]" is followed by a quote, so the first "]," in the text is the
  // array's real end.
  EXPECT_EQ(UpdateJsonFindEnd(text, text.find('[')), text.find("],") );
  // The result is where the value starts, not the key. Both "k" and "key" exist, so names must
  // match in full.
  EXPECT_EQ(UpdateJsonFindKey(text, 0, end, "key"), text.find("\"v\""));
  EXPECT_EQ(UpdateJsonFindKey(text, 0, end, "k"), text.find("{\"z\""));
  // Keys inside nested values are not the object's own.
  EXPECT_EQ(UpdateJsonFindKey(text, 0, end, "c"), UPDATE_JSON_NONE);
  EXPECT_EQ(UpdateJsonFindKey(text, 0, end, "z"), UPDATE_JSON_NONE);
  EXPECT_EQ(UpdateJsonFindKey(text, 0, end, "ke"), UPDATE_JSON_NONE);
  const std::string bare = R"({"n": 12 , "t" :true,"s":"\\"})";
  EXPECT_EQ(UpdateJsonFindKey(bare, 0, bare.size() - 1, "t"), bare.find("true"));
  // The value is an escaped backslash, so the quote after it closes the string.
  EXPECT_EQ(UpdateJsonFindKey(bare, 0, bare.size() - 1, "s"), bare.find("\"\\\\\""));
  // Kinds are not matched, and the text may end first.
  EXPECT_EQ(UpdateJsonFindEnd("[1}", 0), 2u);
  // Two values are open and one closer follows, so the depth never returns to zero.
  EXPECT_EQ(UpdateJsonFindEnd("{\"a\":[1,2}", 0), UPDATE_JSON_NONE);
  // The escaped quote keeps the string open, so the brace counts as text.
  EXPECT_EQ(UpdateJsonFindEnd("{\"a\\\"}", 0), UPDATE_JSON_NONE);
  EXPECT_EQ(UpdateJsonFindEnd("x", 0), UPDATE_JSON_NONE);
  EXPECT_EQ(UpdateJsonFindEnd("", 0), UPDATE_JSON_NONE);
}

}  // namespace
