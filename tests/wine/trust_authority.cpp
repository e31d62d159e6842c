// Adds the fixture's throwaway authority (DER, Base64, in TARVOK_TEST_CA) to the machine's Root
// store, or with "remove" takes it out again. A process of its own: Wine's chain engine reads
// the store once per process, before a test could add to it.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const char* text = std::getenv("TARVOK_TEST_CA");
  if (text == nullptr) return 2;
  DWORD size = 0;
  if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
    return 3;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, der.data(), &size, nullptr, nullptr)) {
    return 3;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return 4;
  PCCERT_CONTEXT added = nullptr;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, &added);
  if (ok && argc > 1 && std::strcmp(argv[1], "remove") == 0) {
    ok = CertDeleteCertificateFromStore(added);
  } else if (added != nullptr) {
    CertFreeCertificateContext(added);
  }
  CertCloseStore(store, 0);
  if (!ok) std::fprintf(stderr, "trust_authority: error %lu\n", GetLastError());
  return ok ? 0 : 5;
}
