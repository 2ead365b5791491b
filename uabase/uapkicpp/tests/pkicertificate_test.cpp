// Certificates and keys: creation, encodings, names, extensions and key files.
#include "../../tests/uatestdeviceroot.h"

#include "uapkicertificate.h"
#include "uapkikeys.h"

#include <opcua_pki.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <sys/stat.h>

namespace
{
const char* const g_commonName = "Pr\xC3\xBC"
                                 "fstand \xCE\xA9 7";

UaPkiIdentity identity()
{
    UaPkiIdentity id;
    id.organization = "Corvanta";
    id.organizationUnit = "Opcwatch";
    id.locality = "Musterstadt";
    id.state = "MST";
    id.country = "DE";
    id.commonName = g_commonName;
    id.domainComponent = "panel7";
    return id;
}

UaPkiCertificateInfo info(const char* uri, const char* dns)
{
    UaPkiCertificateInfo i;
    i.URI = uri;
    i.DNSName = dns;
    i.validTime = 157680000;
    return i;
}

// One key for the whole suite: generating keys is slow under the sanitizers.
const UaPkiRsaKeyPair& keyPair()
{
    static const UaPkiRsaKeyPair pair(1024);
    return pair;
}

UaPkiCertificate selfSigned(const UaPkiCertificateInfo& i)
{
    return UaPkiCertificate(i, identity(), keyPair(), identity(), keyPair().privateKey());
}

// The library's certificate object of a DER encoding, for checks from outside the class.
struct Decoded
{
    explicit Decoded(const UaByteString& der)
    {
        const unsigned char* cursor = der.data();
        x509 = d2i_X509(nullptr, &cursor, der.length());
    }
    ~Decoded() { X509_free(x509); }
    X509* x509;
};

// "URI:x", "DNS:y" ... of the subject alternative name; nothing when the extension is absent.
std::vector<std::string> alternativeNames(X509* x509, bool& present)
{
    std::vector<std::string> result;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
    present = names != nullptr;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        int type = 0;
        const auto* text = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
        const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                static_cast<std::size_t>(ASN1_STRING_length(text)));
        result.push_back((type == GEN_URI ? "URI:" : type == GEN_DNS ? "DNS:" : "?:") + value);
    }
    GENERAL_NAMES_free(names);
    return result;
}

std::string run(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    status = pipe ? ::pclose(pipe) : -1;
    return output;
}

using PkiTest = TempDeviceRoot;

TEST_F(PkiTest, SelfSignedCertificateRoundTripsThroughDer)
{
    UaPkiCertificate certificate = selfSigned(info("urn:panel7:Corvanta:Opcwatch", "panel7"));
    ASSERT_FALSE(certificate.isNull())
        << (certificate.errors().empty() ? "" : certificate.errors().back().toUtf8());
    const UaByteString der = certificate.toDER();
    ASSERT_GT(der.length(), 0);

    UaPkiCertificate decoded = UaPkiCertificate::fromDER(der);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_TRUE(decoded.toDER() == der);

    const UaByteString thumb = decoded.thumbPrint();
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(
        EVP_Digest(der.data(), static_cast<std::size_t>(der.length()), sha1, &length, EVP_sha1(), nullptr),
        1);
    ASSERT_EQ(thumb.length(), 20);
    EXPECT_EQ(std::vector<unsigned char>(thumb.data(), thumb.data() + 20),
              std::vector<unsigned char>(sha1, sha1 + 20));

    const UaPkiIdentity subject = decoded.subject();
    EXPECT_STREQ(subject.commonName.toUtf8(), g_commonName);
    EXPECT_STREQ(subject.organization.toUtf8(), "Corvanta");
    EXPECT_STREQ(subject.organizationUnit.toUtf8(), "Opcwatch");
    EXPECT_STREQ(subject.locality.toUtf8(), "Musterstadt");
    EXPECT_STREQ(subject.state.toUtf8(), "MST");
    EXPECT_STREQ(subject.country.toUtf8(), "DE");
    EXPECT_STREQ(subject.domainComponent.toUtf8(), "panel7");
}

TEST_F(PkiTest, CertificateIsVersion3SignedWithSha256ForItsOwnKey)
{
    UaPkiCertificate certificate = selfSigned(info("urn:a", "panel7"));
    Decoded decoded(certificate.toDER());
    ASSERT_NE(decoded.x509, nullptr);
    EXPECT_EQ(X509_get_version(decoded.x509), 2);
    EXPECT_EQ(X509_get_signature_nid(decoded.x509), NID_sha256WithRSAEncryption);
    EVP_PKEY* key = keyPair().publicKey().acquireKey();
    EXPECT_EQ(X509_verify(decoded.x509, key), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
    EVP_PKEY_free(key);

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(
        ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(decoded.x509), X509_get0_notAfter(decoded.x509)),
        1);
    EXPECT_EQ(days * 86400 + seconds, 157680000);

    // Issued by itself: issuer name equals subject name.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(decoded.x509), X509_get_issuer_name(decoded.x509)), 0);
    EXPECT_EQ(X509_get_extension_flags(decoded.x509) & EXFLAG_CA, 0u);
    EXPECT_TRUE(X509_get_key_usage(decoded.x509) & KU_KEY_CERT_SIGN);
    EXPECT_TRUE(X509_get_extended_key_usage(decoded.x509) & XKU_SSL_SERVER);
    EXPECT_TRUE(X509_get_extended_key_usage(decoded.x509) & XKU_SSL_CLIENT);
}

TEST_F(PkiTest, SubjectKeyIdentifierIsThatOfTheCertificatesKey)
{
    UaPkiCertificate certificate = selfSigned(info("urn:a", ""));
    Decoded decoded(certificate.toDER());
    ASSERT_NE(decoded.x509, nullptr);
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(decoded.x509);
    ASSERT_NE(keyId, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(X509_pubkey_digest(decoded.x509, EVP_sha1(), digest, &length), 1);
    ASSERT_EQ(ASN1_STRING_length(keyId), static_cast<int>(length));
    EXPECT_EQ(std::memcmp(ASN1_STRING_get0_data(keyId), digest, length), 0);
    // The authority is named by issuer and serial number.
    const ASN1_INTEGER* authoritySerial = X509_get0_authority_serial(decoded.x509);
    ASSERT_NE(authoritySerial, nullptr);
    EXPECT_EQ(ASN1_INTEGER_cmp(authoritySerial, X509_get0_serialNumber(decoded.x509)), 0);
}

TEST_F(PkiTest, SubjectAlternativeNameHoldsOnlyThePartsThatArePresent)
{
    const struct
    {
        const char* uri;
        const char* dns;
        bool present;
        std::vector<std::string> names;
    } cases[] = {
        {"urn:x", "", true, {"URI:urn:x"}},
        {"urn:x", "panel7", true, {"URI:urn:x", "DNS:panel7"}},
        {"", "panel7", true, {"DNS:panel7"}},
        {"", "", false, {}},
    };
    for (const auto& c : cases)
    {
        UaPkiCertificate certificate = selfSigned(info(c.uri, c.dns));
        ASSERT_FALSE(certificate.isNull()) << c.uri << "|" << c.dns;
        Decoded decoded(certificate.toDER());
        bool present = false;
        EXPECT_EQ(alternativeNames(decoded.x509, present), c.names) << c.uri << "|" << c.dns;
        EXPECT_EQ(present, c.present) << c.uri << "|" << c.dns;
    }
}

TEST_F(PkiTest, OpensslParsesThePemFileAndTheDerFileMatches)
{
    UaPkiCertificate certificate = selfSigned(info("urn:panel7:Opcwatch", "panel7"));
    const std::string pem = path("cert.pem");
    const std::string der = path("cert.der");
    ASSERT_EQ(certificate.toPEMFile(UaString(pem.c_str())), 0);
    ASSERT_EQ(certificate.toDERFile(UaString(der.c_str())), 0);
    EXPECT_TRUE(certificate.errors().empty());

    int status = -1;
    const std::string text =
        run("openssl x509 -in '" + pem + "' -noout -text -nameopt utf8,sep_comma_plus", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("CN=") + g_commonName), std::string::npos) << text;
    EXPECT_NE(text.find("URI:urn:panel7:Opcwatch, DNS:panel7"), std::string::npos) << text;
    EXPECT_NE(text.find("Generated with Quillmark UA Base Library using OpenSSL"), std::string::npos) << text;

    const std::string converted = path("converted.der");
    run("openssl x509 -in '" + pem + "' -outform DER -out '" + converted + "'", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(converted), readText(der));
    const UaByteString bytes = certificate.toDER();
    EXPECT_EQ(readText(der), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length()));
}

TEST_F(PkiTest, ACopyOutlivesItsOriginal)
{
    UaByteString der;
    UaPkiCertificate* original = new UaPkiCertificate(selfSigned(info("urn:a", "")));
    der = original->toDER();
    UaPkiCertificate copy(*original);
    UaPkiCertificate assigned;
    assigned = *original;
    delete original;
    EXPECT_TRUE(copy.toDER() == der);
    EXPECT_TRUE(assigned.toDER() == der);
}

TEST_F(PkiTest, NullCertificateRecordsItsFailuresAndKeepsTheTenNewest)
{
    UaByteString garbage;
    const OpcUa_Byte bytes[] = {0x30, 0x03, 0x02, 0x01};
    garbage.setByteString(4, bytes);
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(garbage);
    EXPECT_TRUE(certificate.isNull());
    ASSERT_FALSE(certificate.errors().empty());
    EXPECT_STRNE(certificate.errors().front().toUtf8(), "The certificate is NULL");

    EXPECT_LE(certificate.thumbPrint().length(), 0);
    EXPECT_EQ(certificate.toPEMFile(UaString(path("null.pem").c_str())), -1);
    EXPECT_FALSE(std::filesystem::exists(path("null.pem")));
    for (int i = 0; i < 9; ++i)
        certificate.toDER();
    ASSERT_EQ(certificate.errors().size(), 10u);
    for (const UaString& text : certificate.errors())
        EXPECT_STREQ(text.toUtf8(), "The certificate is NULL");
}

TEST_F(PkiTest, DerFileThatCannotBeOpenedIsRecorded)
{
    UaPkiCertificate certificate = selfSigned(info("urn:a", ""));
    EXPECT_EQ(certificate.toDERFile(UaString(path("missing/cert.der").c_str())), -1);
    ASSERT_EQ(certificate.errors().size(), 1u);
    EXPECT_STREQ(certificate.errors().back().toUtf8(),
                 "Could not open file for writing: No such file or directory");
}

// Loads a PEM key through the stack's folder-store provider.
OpcUa_StatusCode loadKey(const std::string& file, const char* password, std::vector<unsigned char>& der)
{
    OpcUa_CertificateStoreConfiguration configuration{};
    configuration.PkiType = OPCUA_PKI_TYPE_DIRECTORY_STORE;
    char trusted[] = "/";
    configuration.TrustedCertificateListLocation = trusted;
    OpcUa_PKIProvider provider{};
    OpcUa_StatusCode status = OpcUa_PKIProvider_Create(&configuration, &provider);
    if (OpcUa_IsBad(status))
        return status;
    OpcUa_ByteString key{-1, nullptr};
    status = provider.LoadPrivateKeyFromFile(file.c_str(), OPCUA_PKI_FORMAT_PEM, password, &key);
    if (OpcUa_IsGood(status))
        der.assign(key.Data, key.Data + key.Length);
    OpcUa_ByteString_Clear(&key);
    OpcUa_PKIProvider_Delete(&provider);
    return status;
}

std::vector<unsigned char> privateDer(const UaPkiPrivateKey& key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key.handle(), &der);
    std::vector<unsigned char> result(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

TEST_F(PkiTest, PasswordProtectedKeyLoadsOnlyWithItsPassword)
{
    const std::string file = path("key.pem");
    writeText(file, "previous content");
    ::chmod(file.c_str(), 0644);
    UaPkiRsaKeyPair pair = keyPair();
    ASSERT_EQ(pair.toPEMFile(UaString(file.c_str()), "s3cret"), 0);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readText(file).find("ENCRYPTED"), std::string::npos);

    std::vector<unsigned char> der;
    EXPECT_EQ(loadKey(file, "wrong", der), OpcUa_BadSecurityChecksFailed);
    EXPECT_EQ(loadKey(file, nullptr, der), OpcUa_BadSecurityChecksFailed);
    EXPECT_EQ(loadKey(file, "", der), OpcUa_BadSecurityChecksFailed);
    ASSERT_EQ(loadKey(file, "s3cret", der), OpcUa_Good);
    EXPECT_EQ(der, privateDer(pair.privateKey()));
}

TEST_F(PkiTest, KeyWithoutPasswordIsWrittenPlainForItsOwnerOnly)
{
    const std::string file = path("plain.pem");
    UaPkiRsaKeyPair pair = keyPair();
    ASSERT_EQ(pair.toPEMFile(UaString(file.c_str()), nullptr), 0);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readText(file).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    std::vector<unsigned char> der;
    ASSERT_EQ(loadKey(file, "", der), OpcUa_Good);
    EXPECT_EQ(der, privateDer(pair.privateKey()));
    int status = -1;
    run("openssl pkey -in '" + file + "' -noout", status);
    EXPECT_EQ(status, 0);
}

TEST_F(PkiTest, KeyPairWithoutAKeyWritesNothing)
{
    UaPkiRsaKeyPair broken(1);
    EXPECT_FALSE(broken.hasKey());
    EXPECT_FALSE(broken.errors().empty());
    const std::size_t recorded = broken.errors().size();
    EXPECT_EQ(broken.toPEMFile(UaString(path("none.pem").c_str()), nullptr), -1);
    EXPECT_EQ(broken.errors().size(), recorded);
    EXPECT_FALSE(std::filesystem::exists(path("none.pem")));
    UaPkiCertificate certificate(info("urn:a", ""), identity(), broken, identity(), broken.privateKey());
    EXPECT_TRUE(certificate.isNull());
}
} // namespace
