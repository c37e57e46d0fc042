/*
 * Tests check_config and valid_tunnel_name against tables of accepted and refused WireGuard
 * configurations and tunnel names, comparing each result to the exact complaint text, where
 * nullopt means accepted. Configurations are built from a client-style generator with CR LF
 * endings and from short LF fragments, so both line endings go through the same checks. A size
 * test pads with two-byte letters to show that the limit counts bytes. The WgTool fixture then
 * passes accepted configurations through the real wg-quick strip and wg setconf, skipping when the
 * tools are absent, and confirms that this probe can itself report a failure.
 */
#include "wg/config_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tide::wg {
namespace {

// Keys shared by every case. The refused-key rows build malformed variants from them, either by
// dropping the first character or by replacing the character at index 10 with a hyphen.
const std::string kPriv = "cPJbZ1IQXpDIm6zMZRg5DL7OtZ43Pz+0QNPebEfzfko=";
const std::string kPub1 = "0ElrT/KCptOklFBXKSJhjGApvGKC/vgH5xicDYT/aUk=";
// client_config alternates this key with kPub1, so a configuration with several peers repeats the
// same two public keys, and the table still expects it to pass.
const std::string kPub2 = "aCEcoMW3JDlOSuAEP0wYkcPu8v7WNSKd2RxcaBLs23A=";

// What the web client writes: CR LF lines, a Cyrillic comment, one peer per other member.
std::string client_config(int peers, const std::string& endpoint = "192.0.2.7:51820") {
  // The interface takes .1. Peer i gets AllowedIPs 10.77.0.(i+2)/32, so peer 0 gets .2 and peer 32
  // (the 33rd) gets .34; every peer stays inside the interface's /24 and none collides with .1.
  std::string s =
      "# Corvin Tide LAN-комната «Склад» — 10.77.0.0/24\r\n[Interface]\r\nPrivateKey = " + kPriv +
      "\r\nAddress = 10.77.0.1/24\r\nListenPort = 51820\r\n";
  for (int i = 0; i < peers; ++i) {
    // Odd i picks kPub2 and even i picks kPub1, so peers = 3 gives kPub1, kPub2, kPub1.
    s += "\r\n# Игрок " + std::to_string(i) +
         "\r\n[Peer]\r\nPublicKey = " + (i % 2 ? kPub2 : kPub1) + "\r\nAllowedIPs = 10.77.0." +
         std::to_string(i + 2) + "/32\r\nEndpoint = " + endpoint +
         "\r\nPersistentKeepalive = 25\r\n";
  }
  return s;
}

// Smallest interface block the checker accepts: only PrivateKey and Address, with LF endings.
// kPeer below is the smallest accepted peer, a header plus a PublicKey.
const std::string kHead = "[Interface]\nPrivateKey = " + kPriv + "\nAddress = 10.0.0.1/24\n";
const std::string kPeer = "[Peer]\nPublicKey = " + kPub1 + "\n";

// The boundaries are the bare prefix (an empty suffix is refused) and 32 bytes in total. The
// prefix is case-sensitive and must begin the string. The suffix allows letters, digits,
// underscore and hyphen, but not space, dot, slash or a non-ASCII letter.
TEST(TunnelName, Table) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"ctlan-", false},
      {"ctlan-a", true},
      {"ctlan-0123abcd", true},
      {"ctlan-A_b-9", true},
      {"ctlan-" + std::string(26, 'x'), true},   // 32
      {"ctlan-" + std::string(27, 'x'), false},  // 33
      {"ctlan-a b", false},
      {"ctlan-a.b", false},
      {"ctlan-a/b", false},
      {"ctlan-ф", false},
      {"CTLAN-abc", false},
      {"tunnel-abc", false},
      {"xctlan-abc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_tunnel_name(c.name), c.ok) << c.name;
}

// complaint holds the exact text check_config must return.
struct Case {
  const char* what;
  std::string conf;
  std::optional<std::string> complaint;  // nullopt: accepted
};

// Accepted rows come first. Each refused row expects the first complaint the checker reaches, so
// the order of its checks matters. The last row has both an empty interface and a peer without a
// key, and the interface complaint wins.
TEST(ConfigCheck, Table) {
  // Every refused-parameter message starts with this text. Then comes the key name in lower case,
  // whatever case it was written in, and then the closing words.
  const std::string not_allowed = "параметр «";
  // The rows pin these rules. Headers and keys match in any case, and a repeated key is allowed.
  // ListenPort runs from 1024 to 65535 and may carry a plus sign. Keepalive runs from 0 to 120 and
  // may not carry a plus. Address must be exactly one IPv4 /24 with octets of at most three
  // digits, and AllowedIPs exactly one /32. An unknown line is quoted, cut to 20 characters.
  const Case cases[] = {
      {"client form with peers", client_config(3), std::nullopt},
      {"interface without peers", kHead, std::nullopt},
      {"no listen port, LF only", kHead + kPeer, std::nullopt},
      {"headers in any case",
       "[INTERFACE]\nprivatekey=" + kPriv + "\nADDRESS = 10.0.0.1/24\n[peer]\nPUBLICKEY=" + kPub1 +
           "\n",
       std::nullopt},
      {"blank and indented lines", "\n  \t\n" + kHead + "   # note\n", std::nullopt},
      {"key repeated", kHead + "ListenPort = 1024\nListenPort = +65535\n", std::nullopt},
      {"keepalive bounds", kHead + kPeer + "PersistentKeepalive = 0\nPersistentKeepalive = 120\n",
       std::nullopt},
      {"endpoint ipv6", kHead + kPeer + "Endpoint = [2001:db8::1]:51820\n", std::nullopt},
      {"endpoint name", kHead + kPeer + "Endpoint = lan.example.org:51820\n", std::nullopt},
      {"32 peers", client_config(32), std::nullopt},

      {"33 peers", client_config(33), "слишком много участников"},
      {"cyrillic value", kHead + "Address = адрес\n", "недопустимые символы в конфиге"},
      {"tab inside a line", kHead + "ListenPort =\t1024\n", "недопустимые символы в конфиге"},
      {"tab at the ends is trimmed", kHead + "\tListenPort = 1024\t\n", std::nullopt},
      {"control char", kHead + "Listen\x01Port = 1024\n", "недопустимые символы в конфиге"},
      {"inner spaces in header", kHead + "[ Peer ]\n", "непонятная строка: [ Peer ]"},
      {"long garbage cut to 20", kHead + "abcdefghijklmnopqrstuvwxyz\n",
       "непонятная строка: abcdefghijklmnopqrst"},
      {"peer first", kPeer + kHead, "[Peer] до [Interface]"},
      {"second interface", kHead + "[Interface]\n", "[Interface] должен быть один и первым"},
      {"interface after peer", kHead + kPeer + "[Interface]\n",
       "[Interface] должен быть один и первым"},
      {"key before any section", "PrivateKey = " + kPriv + "\n",
       not_allowed + "privatekey» не разрешён"},
      {"dns", kHead + "DNS = 1.1.1.1\n", not_allowed + "dns» не разрешён"},
      {"mtu", kHead + "MTU = 1400\n", not_allowed + "mtu» не разрешён"},
      {"preshared key", kHead + kPeer + "PreSharedKey = " + kPub2 + "\n",
       not_allowed + "presharedkey» не разрешён"},
      {"peer key in interface", kHead + "PublicKey = " + kPub1 + "\n",
       not_allowed + "publickey» не разрешён"},
      {"interface key in peer", kHead + kPeer + "Address = 10.0.0.2/24\n",
       not_allowed + "address» не разрешён"},
      {"listen port 80", kHead + "ListenPort = 80\n", not_allowed + "listenport» не разрешён"},
      {"listen port negative", kHead + "ListenPort = -2000\n",
       not_allowed + "listenport» не разрешён"},
      {"listen port 65536", kHead + "ListenPort = 65536\n",
       not_allowed + "listenport» не разрешён"},
      {"listen port huge", kHead + "ListenPort = 99999999999999999999\n",
       not_allowed + "listenport» не разрешён"},
      {"address /16", "[Interface]\nPrivateKey = " + kPriv + "\nAddress = 10.0.0.1/16\n",
       not_allowed + "address» не разрешён"},
      {"address octet 256", "[Interface]\nAddress = 10.0.0.256/24\n",
       not_allowed + "address» не разрешён"},
      {"address 4-digit part", "[Interface]\nAddress = 10.0.0.0001/24\n",
       not_allowed + "address» не разрешён"},
      {"address three parts", "[Interface]\nAddress = 10.0.1/24\n",
       not_allowed + "address» не разрешён"},
      {"address two values", "[Interface]\nAddress = 10.0.0.1/24, 10.0.1.1/24\n",
       not_allowed + "address» не разрешён"},
      {"allowed ips list", kHead + kPeer + "AllowedIPs = 10.0.0.2/32,10.0.0.3/32\n",
       not_allowed + "allowedips» не разрешён"},
      {"allowed ips /24", kHead + kPeer + "AllowedIPs = 10.0.0.0/24\n",
       not_allowed + "allowedips» не разрешён"},
      {"keepalive 121", kHead + kPeer + "PersistentKeepalive = 121\n",
       not_allowed + "persistentkeepalive» не разрешён"},
      {"keepalive with a plus", kHead + kPeer + "PersistentKeepalive = +5\n",
       not_allowed + "persistentkeepalive» не разрешён"},
      {"endpoint port 0", kHead + kPeer + "Endpoint = 192.0.2.1:0\n",
       not_allowed + "endpoint» не разрешён"},
      {"endpoint no port", kHead + kPeer + "Endpoint = 192.0.2.1\n",
       not_allowed + "endpoint» не разрешён"},
      {"endpoint empty host", kHead + kPeer + "Endpoint = :51820\n",
       not_allowed + "endpoint» не разрешён"},
      {"endpoint shell chars", kHead + kPeer + "Endpoint = a;b:51820\n",
       not_allowed + "endpoint» не разрешён"},
      {"endpoint host too long", kHead + kPeer + "Endpoint = " + std::string(254, 'a') + ":1\n",
       not_allowed + "endpoint» не разрешён"},
      {"private key 43 chars", "[Interface]\nPrivateKey = " + kPriv.substr(1) + "\n",
       not_allowed + "privatekey» не разрешён"},
      {"private key bad char",
       "[Interface]\nPrivateKey = " + kPriv.substr(0, 10) + "-" + kPriv.substr(11) + "\n",
       not_allowed + "privatekey» не разрешён"},
      {"public key 43 chars", kHead + "[Peer]\nPublicKey = " + kPub1.substr(1) + "\n",
       not_allowed + "publickey» не разрешён"},
      {"peer without key before next peer", kHead + "[Peer]\nAllowedIPs = 10.0.0.2/32\n" + kPeer,
       "у участника нет PublicKey"},
      {"last peer without key", kHead + kPeer + "[Peer]\n", "у участника нет PublicKey"},
      {"no interface", "# nothing\n", "в [Interface] нужны PrivateKey и Address"},
      {"no address", "[Interface]\nPrivateKey = " + kPriv + "\n",
       "в [Interface] нужны PrivateKey и Address"},
      {"no private key", "[Interface]\nAddress = 10.0.0.1/24\n",
       "в [Interface] нужны PrivateKey и Address"},
      {"interface check before peer check", "[Interface]\n[Peer]\n",
       "в [Interface] нужны PrivateKey и Address"},
  };
  // Because the optionals themselves are compared, any rewording of a complaint fails its row.
  // Streaming `what` names the failing row.
  for (const auto& c : cases) EXPECT_EQ(check_config(c.conf), c.complaint) << c.what;
}

TEST(ConfigCheck, SizeLimitCountsBytes) {
  // Padding with a Cyrillic comment: the limit is in bytes, not characters.
  const auto padded = [](std::size_t total) {
    // kHead is pure ASCII. Each "ж" adds two bytes, so the first loop adds letters while two bytes
    // still fit, and the second loop fills an odd remainder with one 'x' to land exactly on the
    // requested total.
    std::string s = kHead + "#";
    while (s.size() + 2 <= total) s += "ж";
    while (s.size() < total) s += "x";
    return s;
  };
  // This guards the helper: the boundary checks below mean nothing unless the padding hits the
  // size exactly.
  EXPECT_EQ(padded(16384).size(), 16384u);
  // 16384 bytes is accepted and 16385 is refused, so the limit is inclusive at 16384.
  EXPECT_EQ(check_config(padded(16384)), std::nullopt);
  EXPECT_EQ(check_config(padded(16385)), "конфиг слишком большой");
}

// The accepted dialect must also be what WireGuard's own parser accepts, or an install that passed
// our check would fail inside the elevated script.
class WgTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both tools are needed. If either is missing, the test is skipped instead of failed.
    if (std::system("command -v wg >/dev/null 2>&1 && command -v wg-quick >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "wireguard-tools not installed";
    std::random_device rd;
    // A random number in the folder name keeps concurrent runs from sharing one folder.
    dir_ = std::filesystem::temp_directory_path() / ("ct-wg-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // dir_ is still empty when SetUp skipped before creating it, so nothing is removed in that
    // case. Removal errors go into ec instead of throwing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Output of `wg-quick strip` piped into `wg setconf` on an interface that does not exist: the
  // file is parsed completely before the interface is looked up.
  std::string parse_with_wg(const std::string& conf, int& strip_rc) {
    // wg-quick takes the interface name from the file name, so the file carries a name shaped like
    // a real tunnel name.
    const auto file = dir_ / "ctlan-check.conf";
    std::ofstream(file, std::ios::binary) << conf;
    // Owner-only access keeps wg-quick from warning about a key file that others can read.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string stripped = (dir_ / "stripped.conf").string();
    // strip drops the keys that only wg-quick knows, such as Address, leaving what wg parses. Its
    // exit code is returned on its own, and its stderr is discarded, so only setconf's messages
    // reach the captured text.
    strip_rc = std::system(
        ("wg-quick strip '" + file.string() + "' > '" + stripped + "' 2>/dev/null").c_str());
    // The device name is one that does not exist. 2>&1 brings wg's error lines into the output the
    // tests search.
    const std::string cmd = "wg setconf ctno0such0dev '" + stripped + "' 2>&1";
    // pclose as the deleter closes the pipe and waits for the shell. If popen fails, p is null and
    // out stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(WgTool, AcceptedConfigurationsParse) {
  // These cover a single peer, 32 peers with an IPv6 endpoint, a host-name endpoint, no peers,
  // mixed-case keys, keepalive 0 and an endpoint port written with a plus.
  const std::vector<std::string> accepted = {
      client_config(1),
      client_config(32, "[::1]:51820"),
      client_config(2, "localhost:51820"),
      kHead,
      "[INTERFACE]\nprivatekey=" + kPriv + "\nADDRESS = 10.0.0.1/24\n[peer]\nPUBLICKEY=" + kPub1 +
          "\nPersistentKeepalive = 0\nEndpoint = 192.0.2.1:+51820\n",
  };
  for (const auto& conf : accepted) {
    // ASSERT ends the test at once, so the tool never runs on a configuration the checker refuses.
    ASSERT_EQ(check_config(conf), std::nullopt) << conf;
    int strip_rc = -1;
    const std::string out = parse_with_wg(conf, strip_rc);
    EXPECT_EQ(strip_rc, 0) << conf;
    // These phrases appear only when wg fails to parse. The lookup failure for the missing device
    // that follows a full parse matches none of them.
    EXPECT_EQ(out.find("parsing error"), std::string::npos) << out << conf;
    EXPECT_EQ(out.find("not the correct"), std::string::npos) << out << conf;
    EXPECT_EQ(out.find("unrecognized"), std::string::npos) << out << conf;
  }
}

TEST_F(WgTool, ToolRefusesWhatWeRefuse) {
  // The probe itself must be able to fail, or the test above proves nothing.
  int strip_rc = -1;
  const std::string out =
      parse_with_wg(kHead + "[Peer]\nPublicKey = " + kPub1.substr(1) + "\n", strip_rc);
  EXPECT_NE(out.find("parsing error"), std::string::npos) << out;
}

}  // namespace
}  // namespace tide::wg
