// ECDSA P-256 signatures and PEM keys, checked against the openssl command
// line in both directions.

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <sys/stat.h>

#include <cstdlib>

#include "protocol/crypto/PlimoCrypto.h"
#include "protocol/crypto/SigningKey.h"
#include "testkit/TempDir.h"

using namespace plimo;
using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

namespace {

// DER SubjectPublicKeyInfo of a P-256 key, up to the point: SEQUENCE {
// SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 04 ‖ X ‖ Y }.
const Bytes kSpkiPrefix =
    PlimoCrypto::fromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200").value();

bool haveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

bool run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

Bytes readBytes(const std::filesystem::path& path) { return toBytes(readFile(path)); }

// r ‖ s from the DER form openssl writes.
Bytes rawFromDer(const Bytes& der) {
  const uint8_t* in = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, long(der.size()));
  EXPECT_NE(sig, nullptr);
  Bytes raw(64);
  if (!sig) return raw;
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

Bytes derFromRaw(const Bytes& raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  Bytes der(size_t(i2d_ECDSA_SIG(sig, nullptr)));
  uint8_t* out = der.data();
  i2d_ECDSA_SIG(sig, &out);
  ECDSA_SIG_free(sig);
  return der;
}

// The 64-byte wire form from a DER public key written by openssl.
Bytes rawFromSpki(const Bytes& spki) {
  EXPECT_EQ(spki.size(), kSpkiPrefix.size() + 65);
  EXPECT_EQ(bytes(spki, 0, kSpkiPrefix.size()), kSpkiPrefix);
  return bytes(spki, spki.size() - 64, 64);
}

class OpensslCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveOpenssl()) GTEST_SKIP() << "the openssl command line tool is not installed";
    writeFile(dir / "data.bin", toString(data));
  }
  std::string at(const std::string& name) { return (dir / name).string(); }

  TempDir dir;
  Bytes data = relayTranscriptSample();

  static Bytes relayTranscriptSample() {
    return PlimoCrypto::relayTranscript(Bytes(64, 1), Bytes(16, 2), Bytes(64, 3), Bytes(64, 4));
  }
};

}  // namespace

TEST_F(OpensslCli, SignatureMadeByOpensslVerifies) {
  // Without -noout the file starts with an EC PARAMETERS block.
  ASSERT_TRUE(run("openssl ecparam -name prime256v1 -genkey -out " + at("key.pem")));
  ASSERT_TRUE(
      run("openssl ec -in " + at("key.pem") + " -pubout -outform DER -out " + at("pub.der")));
  ASSERT_TRUE(run("openssl dgst -sha256 -sign " + at("key.pem") + " -out " + at("sig.der") + " " +
                  at("data.bin")));
  Bytes publicKey = rawFromSpki(readBytes(dir / "pub.der"));
  Bytes signature = rawFromDer(readBytes(dir / "sig.der"));

  EXPECT_TRUE(verifyEcdsa(publicKey, data, signature));
  Bytes otherData = data;
  otherData[100] ^= 0x01;
  EXPECT_FALSE(verifyEcdsa(publicKey, otherData, signature));
  for (size_t bit : {0, 255, 256, 511}) {
    Bytes flipped = signature;
    flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
    EXPECT_FALSE(verifyEcdsa(publicKey, data, flipped)) << bit;
  }

  // The SEC1 key file openssl wrote loads as our signing key.
  auto loaded = SigningKey::loadPemFile(at("key.pem"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->publicKey(), publicKey);
}

TEST_F(OpensslCli, SignatureMadeHereVerifiesInOpenssl) {
  SigningKey key = SigningKey::generate();
  Bytes signature = key.sign(data);
  ASSERT_EQ(signature.size(), 64u);
  Bytes spki = kSpkiPrefix;
  spki.push_back(0x04);
  append(spki, key.publicKey());
  writeFile(dir / "pub.der", toString(spki));
  writeFile(dir / "sig.der", toString(derFromRaw(signature)));
  std::string verify = "openssl dgst -sha256 -keyform DER -verify " + at("pub.der") +
                       " -signature " + at("sig.der") + " ";
  EXPECT_TRUE(run(verify + at("data.bin") + " >/dev/null"));
  writeFile(dir / "other.bin", "something else");
  EXPECT_FALSE(run(verify + at("other.bin") + " >/dev/null"));
}

TEST_F(OpensslCli, SavedKeyIsReadByOpensslAndOwnerOnly) {
  SigningKey key = SigningKey::generate();
  ASSERT_TRUE(key.savePemFile(at("server.pem")));
  struct stat info {};
  ASSERT_EQ(stat(at("server.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "server.pem.tmp"));

  ASSERT_TRUE(
      run("openssl pkey -in " + at("server.pem") + " -pubout -outform DER -out " + at("pub.der")));
  EXPECT_EQ(rawFromSpki(readBytes(dir / "pub.der")), key.publicKey());

  // And openssl's signature with our saved key verifies under its public key.
  ASSERT_TRUE(run("openssl dgst -sha256 -sign " + at("server.pem") + " -out " + at("sig.der") +
                  " " + at("data.bin")));
  EXPECT_TRUE(verifyEcdsa(key.publicKey(), data, rawFromDer(readBytes(dir / "sig.der"))));
}

TEST(SigningKey, PemRoundTripAndSignaturesVerify) {
  SigningKey key = SigningKey::generate();
  std::string pem = key.toPem();
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  auto again = SigningKey::fromPem(pem);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->publicKey(), key.publicKey());
  Bytes message = toBytes("welcome");
  EXPECT_TRUE(verifyEcdsa(key.publicKey(), message, again->sign(message)));
  // ECDSA is randomised: two signatures differ, both verify.
  Bytes first = key.sign(message), second = key.sign(message);
  EXPECT_NE(first, second);
  EXPECT_TRUE(verifyEcdsa(key.publicKey(), message, second));
  EXPECT_FALSE(verifyEcdsa(SigningKey::generate().publicKey(), message, first));
}

TEST(SigningKey, UnreadableOrForeignPemGivesNothing) {
  EXPECT_FALSE(SigningKey::fromPem("").has_value());
  EXPECT_FALSE(SigningKey::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                   .has_value());
  std::string pem = SigningKey::generate().toPem();
  EXPECT_FALSE(SigningKey::fromPem(pem.substr(0, pem.size() / 2)).has_value());
  EXPECT_FALSE(SigningKey::fromPem(std::string(1 << 20, 'A') + pem).has_value());
  EXPECT_FALSE(SigningKey::loadPemFile("/nonexistent/plimo/key.pem").has_value());
  EXPECT_FALSE(SigningKey::generate().savePemFile("/nonexistent/plimo/key.pem"));
}

TEST_F(OpensslCli, OtherCurvesAndKeyTypesAreRefused) {
  ASSERT_TRUE(run("openssl ecparam -name secp384r1 -genkey -noout -out " + at("p384.pem")));
  EXPECT_FALSE(SigningKey::loadPemFile(at("p384.pem")).has_value());
  ASSERT_TRUE(run("openssl genpkey -algorithm ed25519 -out " + at("ed.pem")));
  EXPECT_FALSE(SigningKey::loadPemFile(at("ed.pem")).has_value());
  // An encrypted key fails instead of asking for a passphrase.
  ASSERT_TRUE(run("openssl ecparam -name prime256v1 -genkey -noout -out " + at("plain.pem")));
  ASSERT_TRUE(run("openssl pkcs8 -topk8 -in " + at("plain.pem") + " -passout pass:x -out " +
                  at("enc.pem")));
  EXPECT_FALSE(SigningKey::loadPemFile(at("enc.pem")).has_value());
}

TEST(VerifyEcdsa, WrongLengthsAndContentGiveFalse) {
  SigningKey key = SigningKey::generate();
  Bytes message = toBytes("m");
  Bytes signature = key.sign(message);
  Bytes x963 = {0x04};
  append(x963, key.publicKey());
  Bytes offCurve = key.publicKey();
  offCurve[10] ^= 0x40;
  for (const Bytes& badKey :
       {Bytes{}, Bytes(63, 1), x963, Bytes(64, 0), offCurve, Bytes(64, 0xFF)}) {
    EXPECT_FALSE(verifyEcdsa(badKey, message, signature));
  }
  // r = s = 0, r = s = all ones (beyond the group order), short and long.
  Bytes tooLong = signature;
  tooLong.push_back(0);
  for (const Bytes& badSig :
       {Bytes{}, Bytes(64, 0), Bytes(64, 0xFF), bytes(signature, 0, 63), tooLong}) {
    EXPECT_FALSE(verifyEcdsa(key.publicKey(), message, badSig));
  }
  EXPECT_TRUE(verifyEcdsa(key.publicKey(), message, signature));
}
