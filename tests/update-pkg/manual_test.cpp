// update-pkg(1) as a contract: the JSON documents of info and verify against the schema the page writes, the
// UTF-8 rule of their texts, and the page's byte layouts and partition layouts against the code's own.
#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "components.h"
#include "json_reader.h"
#include "package/package.h"
#include "package/sign/signature.h"
#include "tool_fixture.h"

using pkgtest::Json;
using pkgtest::JsonReader;
using pkgtest::Result;
using pkgtest::Tool;

namespace {

using Args = std::vector<std::string>;

// A table of the page: its first header cell and its rows of cells (continuation lines joined by a blank).
struct Table {
    std::string head;
    std::vector<std::vector<std::string>> rows;
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The tables of the page's section "# TITLE".
std::vector<Table> Tables(const std::string& title) {
    std::ifstream in(UPDATE_PKG_MANUAL);
    std::vector<Table> tables;
    bool inSection = false, inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 2, "# ") == 0) {
            inSection = line == "# " + title;
            inTable = false;
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (line.compare(0, 2, "[[") == 0) {
            tables.push_back({Trim(line.substr(2)), {}});
            inTable = true;
        } else if (!inTable || line.empty()) {
            inTable = false;
        } else if (line[0] == '|') {
            tables.back().rows.push_back({Trim(line.substr(1))});
        } else if (line[0] == ':' && !tables.back().rows.empty()) {
            tables.back().rows.back().push_back(Trim(line.substr(line.size() > 1 && line[1] == '<' ? 2 : 1)));
        } else if (line.compare(0, 3, "   ") == 0 && !tables.back().rows.empty()) {
            tables.back().rows.back().back() += " " + Trim(line);
        }
    }
    return tables;
}

const Table* Find(const std::vector<Table>& tables, const std::string& head) {
    for (const Table& t : tables) {
        if (t.head == head) {
            return &t;
        }
    }
    return nullptr;
}

// Every value of the document by its path ("signature.key_id", "entries[].index") with its type.
void Walk(const Json& v, const std::string& path, std::multimap<std::string, Json::Type>* out) {
    out->emplace(path, v.type);
    if (v.type == Json::kObject) {
        for (const auto& m : v.members) {
            Walk(m.second, path.empty() ? m.first : path + "." + m.first, out);
        }
    } else if (v.type == Json::kArray) {
        for (const Json& item : v.items) {
            for (const auto& m : item.members) {
                Walk(m.second, path + "[]." + m.first, out);
            }
        }
    }
}

// A layout's components without the page's remarks in brackets ("(no web plug-in slot)"); a device named only
// to say that it has no partition goes with its remark.
std::string WithoutRemarks(std::string s) {
    for (size_t open; (open = s.find(" (")) != std::string::npos;) {
        size_t close = s.find(')', open);
        if (close == std::string::npos) {
            break;
        }
        bool noPartition = s.compare(open, close + 1 - open, " (no partition)") == 0;
        s.erase(open, close + 1 - open);
        size_t dev = s.rfind(" /dev/", open);
        if (noPartition && dev != std::string::npos) {
            s.erase(dev, open - dev);
        }
    }
    return s;
}

class Manual : public Tool {
  protected:
    // The document of one command, parsed; a failure names the command.
    Json Document(const Args& args, int status) {
        Result r = Run(args);
        EXPECT_EQ(status, r.status) << args[1] << " " << args.back() << ": " << r.err;
        Json doc;
        std::string error;
        EXPECT_TRUE(JsonReader::Parse(r.out, &doc, &error)) << error << "\n" << r.out;
        return doc;
    }
};

TEST_F(Manual, JsonDocumentsFollowTheSchemaOfThePage) {
    const std::vector<Table> json = Tables("JSON OUTPUT");
    ASSERT_EQ(1U, json.size());
    std::map<std::string, std::string> schema;  // path -> "string or null"
    std::vector<std::string> order;
    for (const auto& row : json[0].rows) {
        ASSERT_GE(row.size(), 2U);
        schema[row[0]] = row[1];
        order.push_back(row[0]);
    }
    std::set<std::string> codes;
    const std::vector<Table> findings = Tables("FINDINGS");
    ASSERT_EQ(1U, findings.size());
    for (const auto& row : findings[0].rows) {
        codes.insert(row[0]);
    }
    ASSERT_EQ(0, Run({"keygen", "-o", "own"}).status);
    Args signedArgs = CreateArgs("signed.bin");
    signedArgs.insert(signedArgs.end(), {"--sign-key", "own.key"});
    ASSERT_EQ(0, Run(signedArgs).status);
    ASSERT_EQ(0, Run(CreateArgs("plain.bin")).status);
    std::string bad = Read("plain.bin");
    bad[5000] ^= 1;
    Write("bad.bin", bad);
    Write("empty.bin", "");
    Write("short.bin", Read("signed.bin").substr(0, Read("signed.bin").size() - 1));
    struct Case {
        Args args;
        int status;
    } cases[] = {
        {{"info", "--json", "signed.bin"}, 0},
        {{"verify", "--json", "--key", "own.pub", "signed.bin"}, 0},
        {{"verify", "--json", "--key", "own.pub", "plain.bin"}, 1},
        {{"info", "--json", "plain.bin"}, 0},
        {{"info", "--json", "--layout", "3", "bad.bin"}, 1},
        {{"verify", "--json", "empty.bin"}, 1},
        {{"verify", "--json", "--key", "own.pub", "short.bin"}, 1},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        Json doc = Document(c.args, c.status);
        ASSERT_EQ(Json::kObject, doc.type);
        ASSERT_NE(nullptr, doc.Get("format_version"));
        EXPECT_EQ(1, doc.Get("format_version")->number);
        // The top-level keys, all of them and in the page's order.
        std::vector<std::string> top, documentedTop;
        for (const auto& m : doc.members) {
            top.push_back(m.first);
        }
        for (const std::string& path : order) {
            if (path.find_first_of(".[") == std::string::npos) {
                documentedTop.push_back(path);
            }
        }
        EXPECT_EQ(documentedTop, top) << c.args.back();
        std::multimap<std::string, Json::Type> values;
        Walk(doc, "", &values);
        for (const auto& v : values) {
            if (v.first.empty()) {
                continue;
            }
            seen.insert(v.first);
            auto it = schema.find(v.first);
            ASSERT_NE(schema.end(), it) << "undocumented key " << v.first;
            EXPECT_NE(std::string::npos, it->second.find(Json::TypeName(v.second)))
                << v.first << " is " << Json::TypeName(v.second) << ", documented " << it->second;
        }
        // The nested keys of an object that is there are all there.
        for (const std::string& path : order) {
            size_t dot = path.rfind('.');
            if (dot != std::string::npos && values.count(path.substr(0, dot)) > 0 &&
                values.find(path.substr(0, dot))->second == Json::kObject) {
                EXPECT_EQ(values.count(path.substr(0, dot)), values.count(path)) << path;
            }
        }
        for (const char* list : {"problems", "warnings"}) {
            for (const Json& f : doc.Get(list)->items) {
                ASSERT_NE(nullptr, f.Get("code"));
                EXPECT_EQ(1U, codes.count(f.Get("code")->text))
                    << "undocumented code " << f.Get("code")->text;
            }
        }
    }
    // Every documented key was met by one of the cases.
    for (const std::string& path : order) {
        EXPECT_EQ(1U, seen.count(path)) << path << " never shown";
    }
}

// Texts are UTF-8 as they are; a byte that is not part of valid UTF-8 is \udcXX; controls are \u00XX.
TEST_F(Manual, JsonTextsAreUtf8WithInvalidBytesEscaped) {
    struct Case {
        std::string name;
        std::string json;
    } cases[] = {
        {"u\xc3\xbf", "\"u\xc3\xbf\""},  // ÿ: two bytes, as they are
        {"\xe2\x82\xac-\xf0\x9f\x93\xa6", "\"\xe2\x82\xac-\xf0\x9f\x93\xa6\""},
        {"a\xff"
         "b",
         "\"a\\udcffb\""},                                         // no UTF-8 byte at all
        {"\xc3", "\"\\udcc3\""},                                   // a sequence cut short
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                        // an overlong "/"
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},             // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // beyond U+10FFFF
        {"tab\there\x7f", "\"tab\\u0009here\\u007f\""},
        {"q\"\\", "\"q\\\"\\\\\""},
    };
    for (const Case& c : cases) {
        Args args = CreateArgs("n.bin");
        args.insert(args.end(), {"--name", "program=" + c.name});
        ASSERT_EQ(0, Run(args).status) << c.json;
        Result r = Run({"info", "--json", "n.bin"});
        EXPECT_NE(std::string::npos, r.out.find("\"name\": " + c.json + ",")) << c.json << "\n" << r.out;
        Json doc;
        std::string error;
        EXPECT_TRUE(JsonReader::Parse(r.out, &doc, &error)) << error;
    }
}

// The page's byte offsets and sizes, row by row, against the structures the reader and the signer use.
TEST(ManualLayouts, ByteLayoutsAreTheCodes) {
    struct Field {
        size_t offset;
        size_t size;
    };
    auto check = [](const std::string& section, const std::string& head, const std::vector<Field>& fields) {
        const std::vector<Table> tables = Tables(section);
        const Table* t = Find(tables, head);
        ASSERT_NE(nullptr, t) << head;
        ASSERT_EQ(fields.size(), t->rows.size()) << head;
        for (size_t i = 0; i < fields.size(); i++) {
            EXPECT_EQ(std::to_string(fields[i].offset), t->rows[i][0]) << head << " row " << i;
            // A size of 0 stands for the rest of the file.
            std::string size = fields[i].size == 0 ? "to the end" : std::to_string(fields[i].size);
            EXPECT_EQ(0U, t->rows[i][1].find(size)) << head << " row " << i;
        }
    };
    check("SIGNATURE TRAILER", "*Footer offset*",
          {{offsetof(PKG_SIG_FOOTER_S, acMagic), PKG_SIG_MAGIC_LEN},
           {offsetof(PKG_SIG_FOOTER_S, ulVersion), 4},
           {offsetof(PKG_SIG_FOOTER_S, ulManifestLen), 4},
           {offsetof(PKG_SIG_FOOTER_S, ulSignatureLen), 4}});
    check("SIGNATURE TRAILER", "*Manifest offset*",
          {{offsetof(PKG_MANIFEST_HEAD_S, acMagic), PKG_SIG_MAGIC_LEN},
           {offsetof(PKG_MANIFEST_HEAD_S, aucKeyId), PKG_SIG_KEY_ID_LEN},
           {offsetof(PKG_MANIFEST_HEAD_S, acInnerVersion), UPDATE_PKG_INNER_VERSION_LEN},
           {offsetof(PKG_MANIFEST_HEAD_S, acNote), UPDATE_PKG_NOTE_LEN},
           {offsetof(PKG_MANIFEST_HEAD_S, acPubVersion), UPDATE_PKG_PUB_VERSION_LEN},
           {offsetof(PKG_MANIFEST_HEAD_S, acCompatList), UPDATE_PKG_COMPAT_SIZE},
           {offsetof(PKG_MANIFEST_HEAD_S, ulEntries), 4},
           {sizeof(PKG_MANIFEST_HEAD_S), sizeof(PKG_MANIFEST_ENTRY_S)}});
    check("SIGNATURE TRAILER", "*Manifest entry offset*",
          {{offsetof(PKG_MANIFEST_ENTRY_S, ulIndex), 4},
           {offsetof(PKG_MANIFEST_ENTRY_S, acName), sizeof(PKG_MANIFEST_ENTRY_S::acName)},
           {offsetof(PKG_MANIFEST_ENTRY_S, ulLength), 4},
           {offsetof(PKG_MANIFEST_ENTRY_S, ulFileOffset), 4},
           {offsetof(PKG_MANIFEST_ENTRY_S, ulFlashOffset), 4},
           {offsetof(PKG_MANIFEST_ENTRY_S, aucSha256), PKG_SIG_SHA256_LEN}});
    check("PACKAGE LAYOUT", "*Offset*",
          {{0, UPDATE_PKG_HEAD_SIZE},
           {UPDATE_PKG_HEAD_SIZE, UPDATE_PKG_COMPAT_SIZE},
           {UPDATE_PKG_TABLE_OFFSET, 4},
           {UPDATE_PKG_ENTRY_OFFSET, UPDATE_PKG_ENTRY_SIZE},
           {UPDATE_PKG_DATA_OFFSET, 0}});
    check("PACKAGE LAYOUT", "*Table entry offset*",
          {{offsetof(UPDATE_FILE_STRUCT_S, FileName), sizeof(UPDATE_FILE_STRUCT_S::FileName)},
           {offsetof(UPDATE_FILE_STRUCT_S, FileLength), 4},
           {offsetof(UPDATE_FILE_STRUCT_S, FileOffset), 4},
           {offsetof(UPDATE_FILE_STRUCT_S, FlashOffset), 4}});
}

// Each layout's row of the page: its board types and every component with index, device, start and size.
TEST(ManualLayouts, PartitionLayoutsAreTheCodes) {
    const std::vector<Table> tables = Tables("PARTITION LAYOUTS");
    const Table* t = Find(tables, "*Layout*");
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(static_cast<size_t>(FLASH_LAYOUT_COUNT), t->rows.size());
    for (uint32_t l = 0; l < FLASH_LAYOUT_COUNT; l++) {
        const std::vector<std::string>& row = t->rows[l];
        ASSERT_EQ(4U, row.size());
        EXPECT_EQ(std::to_string(l), row[0]);
        std::string boards;
        for (const std::string& b : PKG_LayoutBoards(l)) {
            boards += (boards.empty() ? "" : ", ") + b;
        }
        EXPECT_EQ(boards.empty() ? "none known" : boards, row[2]) << "layout " << l;
        std::string expected;
        for (const PKG_COMPONENT_S& c : PKG_Components(l)) {
            char place[64] = "";
            if (c.pszDev != nullptr && c.ulPartSize != 0) {
                snprintf(place, sizeof(place), " %s 0x%x 0x%x", c.pszDev, c.ulFlashOffset, c.ulPartSize);
            }
            expected += (expected.empty() ? "" : "; ") + c.strName + " " + std::to_string(c.ulIndex) + place;
        }
        // The page may add a remark in brackets to an entry; the rest must be the code's.
        std::string documented = WithoutRemarks(row[3]);
        EXPECT_EQ(expected, documented) << "layout " << l;
    }
}

}  // namespace
