// A TLS front on loopback for a plain HTTP server, with a certificate of a private CA: the
// package service test puts it before rollmere-server to run a site that trusts that CA.
//   tls-front FOLDER PORT
// makes the CA and a certificate for 127.0.0.1 in FOLDER (FOLDER/ca.pem is the CA), passes every
// connection on to 127.0.0.1:PORT, prints "tls-front ready on https://127.0.0.1:PORT" and runs
// until it is ended.
#include <cstdio>

#include <QCoreApplication>

#include "tls_test_server.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const quint16 upstream = args.value(2).toUShort(&ok);
    if (args.size() != 3 || !ok || upstream == 0) {
        std::fprintf(stderr, "usage: tls-front FOLDER PORT\n");
        return 2;
    }
    QString error;
    const std::optional<rollmere::testing::TestCertificates> certificates =
        rollmere::testing::TestCertificates::make(args[1], error);
    rollmere::testing::TlsTestServer server;
    server.setUpstream(upstream);
    if (!certificates || !server.listen(certificates->loopback, error)) {
        std::fprintf(stderr, "tls-front: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("tls-front ready on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
