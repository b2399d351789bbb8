// trust_test_ca PEM_FILE
//
// Adds the PEM certificate in PEM_FILE to the current user's trusted root
// store, so WinHTTP in a test Wine prefix trusts the test service's
// certificates. Run it only inside a throwaway test prefix.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class CertStore {
 public:
  explicit CertStore(HCERTSTORE handle) : handle_(handle) {}
  ~CertStore() {
    if (handle_ != nullptr) CertCloseStore(handle_, 0);
  }
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  HCERTSTORE get() const { return handle_; }

 private:
  HCERTSTORE handle_;
};

bool ReadFile(const wchar_t* path, std::string& contents) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The DER bytes of the first certificate in a PEM text.
bool PemToDer(const std::string& pem, std::vector<BYTE>& der) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_test_ca PEM_FILE\n");
    return 2;
  }
  std::string pem;
  if (!ReadFile(argv[1], pem)) {
    std::fprintf(stderr, "trust_test_ca: cannot read %ls\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der;
  if (!PemToDer(pem, der)) {
    std::fprintf(stderr, "trust_test_ca: no PEM certificate in %ls (error %lu)\n", argv[1],
                 GetLastError());
    return 1;
  }
  CertStore root(CertOpenSystemStoreW(0, L"ROOT"));
  if (root.get() == nullptr) {
    std::fprintf(stderr, "trust_test_ca: cannot open the ROOT store (error %lu)\n", GetLastError());
    return 1;
  }
  if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "trust_test_ca: cannot add the certificate (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("trust_test_ca: added %ls to the current user's ROOT store\n", argv[1]);
  return 0;
}
