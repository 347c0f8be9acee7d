/*
 * Runs a Mosquitto broker for a test, with certificates, passwords and access rules made on the
 * spot by openssl and mosquitto_passwd. The constructor picks the ports and makes those files
 * once; Start then writes the configuration anew and launches the process, so a test can restart
 * the broker with another certificate while ports, keys and saved sessions stay. Helpers return an
 * empty string for success or the reason for failure, and the reason ends up in m_error, which
 * Started() reads.
 */
#include "support/MosquittoBroker.h"

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace ostrel::testing {

namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

// A key and a certificate request, or a self-signed CA, with openssl.
std::string MakeKey(const std::string& folder, const std::string& name)
{
    return RunToEnd({ "openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
        folder + "/" + name + ".key" });
}

std::string MakeCa(const std::string& folder, const std::string& name, const std::string& commonName)
{
    if (std::string error = MakeKey(folder, name); !error.empty())
        return error;
    // Verifiers accept a certificate as an issuer only if it is marked as a CA, and its key usage,
    // when given, must include keyCertSign.
    return RunToEnd({ "openssl", "req", "-x509", "-new", "-key", folder + "/" + name + ".key", "-out",
        folder + "/" + name + ".crt", "-days", "30", "-subj", "/CN=" + commonName, "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" });
}

// Signs with ca.crt and ca.key from the same folder, so the CA named "ca" must have been made
// before this is called.
std::string MakeServerCertificate(const std::string& folder, const std::string& name, const std::string& commonName,
    const std::string& alternativeNames)
{
    if (std::string error = MakeKey(folder, name); !error.empty())
        return error;
    const std::string request = folder + "/" + name + ".csr";
    if (std::string error = RunToEnd({ "openssl", "req", "-new", "-key", folder + "/" + name + ".key", "-out", request,
            "-subj", "/CN=" + commonName });
        !error.empty())
        return error;
    // The alternative names go in through this file at signing, because the request carries none.
    // Clients match the host against them rather than against the common name.
    const std::string extensions = folder + "/" + name + ".ext";
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                              << "keyUsage=critical,digitalSignature,keyEncipherment\n"
                              << "extendedKeyUsage=serverAuth\n"
                              << "subjectAltName=" << alternativeNames << "\n";
    return RunToEnd({ "openssl", "x509", "-req", "-in", request, "-CA", folder + "/ca.crt", "-CAkey", folder + "/ca.key",
        "-CAcreateserial", "-out", folder + "/" + name + ".crt", "-days", "30", "-extfile", extensions });
}

// The user the broker runs as: the test's own, so that it keeps reading and
// writing its folder (run as root, Mosquitto otherwise becomes "mosquitto").
std::string OwnUserName()
{
    // getpwuid gives null when the user id has no account entry, hence the fallback name.
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : "root";
}

}

TestBroker::TestBroker(std::string folder)
    : m_folder(std::move(folder))
    , m_port(FreeLoopbackPort())
    , m_tlsPort(FreeLoopbackPort())
{
    if (!std::filesystem::exists(kMosquitto)) {
        m_error = std::string(kMosquitto) + " is not installed (Debian package mosquitto)";
        return;
    }
    if (m_port == 0 || m_tlsPort == 0 || m_port == m_tlsPort) {
        m_error = "no free port on 127.0.0.1 for the test broker";
        return;
    }
    // The configuration names these files, so they must exist before the broker starts. Start puts
    // its own outcome in m_error.
    m_error = MakeFiles();
    if (m_error.empty())
        Start();
}

TestBroker::~TestBroker()
{
    Stop(StopSignal::Kill);
}

std::string TestBroker::MakeFiles()
{
    std::filesystem::create_directories(m_folder + "/persistence");
    // The braced list is evaluated in order and in full before the loop looks at any result: "ca"
    // exists by the time the server certificates are signed, and after a failure the later steps
    // still run, but the first reason is the one returned.
    for (const std::string& step : {
             MakeCa(m_folder, "ca", "Ostrel test CA"),
             MakeCa(m_folder, "other-ca", "Ostrel other CA"),
             MakeServerCertificate(m_folder, "server", "localhost", "DNS:localhost,IP:127.0.0.1"),
             MakeServerCertificate(m_folder, "wrong-name", "elsewhere.invalid", "DNS:elsewhere.invalid"),
         }) {
        if (!step.empty())
            return "cannot make the test broker's certificates: " + step;
    }
    const std::string passwords = m_folder + "/passwd";
    // mosquitto_passwd without -c adds to an existing file, so an empty one is made first; each
    // pass of the loop then adds a user.
    std::ofstream(passwords).close();
    for (const BrokerUser& user : { kPublisherUser, kReaderUser }) {
        if (std::string error = RunToEnd({ "mosquitto_passwd", "-b", passwords, user.name, user.password }); !error.empty())
            return "cannot make the test broker's password file: " + error;
        std::ofstream(PasswordFile(user)) << user.password << "\n";
    }
    std::ofstream(m_folder + "/acl") << "user " << kPublisherUser.name << "\n"
                                     << "topic readwrite ostrel/#\n"
                                     << "\n"
                                     << "user " << kReaderUser.name << "\n"
                                     << "topic read ostrel/#\n";
    return {};
}

std::string TestBroker::WriteConfig(ServerCertificate certificate)
{
    const std::string config = m_folder + "/mosquitto.conf";
    // Only the file name changes: WrongName serves wrong-name.crt with wrong-name.key, while
    // cafile stays the same, so a client that trusts the CA has just the host name to object to.
    const std::string server = certificate == ServerCertificate::Right ? "server" : "wrong-name";
    std::ofstream out(config);
    // Order matters from the listener lines on: cafile, certfile, keyfile and tls_version apply to
    // the listener before them, which leaves the first one plain. With per_listener_settings
    // false, the password and access files hold for both. A max_queued_messages of 0 means no
    // limit.
    out << "user " << OwnUserName() << "\n"
        << "per_listener_settings false\n"
        << "allow_anonymous false\n"
        << "password_file " << m_folder << "/passwd\n"
        << "acl_file " << m_folder << "/acl\n"
        << "persistence true\n"
        << "persistence_location " << m_folder << "/persistence/\n"
        // Saved every second, so that a broker killed outright keeps the
        // sessions and what was queued up to a second before.
        << "autosave_interval 1\n"
        << "max_queued_messages 0\n"
        << "log_dest file " << m_folder << "/mosquitto.log\n"
        << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
        << "connection_messages true\n"
        << "log_timestamp_format %H:%M:%S\n"
        << "listener " << m_port << " 127.0.0.1\n"
        << "listener " << m_tlsPort << " 127.0.0.1\n"
        << "cafile " << m_folder << "/ca.crt\n"
        << "certfile " << m_folder << "/" << server << ".crt\n"
        << "keyfile " << m_folder << "/" << server << ".key\n"
        << "tls_version tlsv1.2\n";
    return config;
}

bool TestBroker::Start(ServerCertificate certificate)
{
    // A broker still running holds both ports and the persistence folder, so it has to end first;
    // on SIGTERM Mosquitto saves its sessions before it exits.
    Stop(StopSignal::Term);
    const std::string config = WriteConfig(certificate);
    m_error = m_process.Start({ { kMosquitto, "-c", config }, m_folder + "/stdout.log", m_folder + "/stdout.log", m_folder, {} });
    if (!m_error.empty())
        return false;
    // Mosquitto logs to its own file, while early failures may show only on its output, so the
    // diagnosis joins the two.
    m_error = m_process.WaitUntilReady(
        "mosquitto on ports " + std::to_string(m_port) + " and " + std::to_string(m_tlsPort),
        [&] { return PortAnswers(m_port) && PortAnswers(m_tlsPort); }, std::chrono::seconds(20),
        [&] { return ReadWholeFile(m_folder + "/stdout.log") + Log(); });
    return m_error.empty();
}

bool TestBroker::Stop(StopSignal signal)
{
    // A broker that has already ended counts as stopped, so Start and the destructor can call this
    // at any time. m_error is left alone: Started() keeps telling how the last start went.
    if (!m_process.Running())
        return true;
    return m_process.Stop(signal).has_value();
}

std::string TestBroker::Url() const
{
    return "mqtt://127.0.0.1:" + std::to_string(m_port);
}

std::string TestBroker::TlsUrl() const
{
    // Uses the host name, which the "server" certificate lists as DNS:localhost; "wrong-name"
    // lists only elsewhere.invalid, so a client that checks names refuses it.
    return "mqtts://localhost:" + std::to_string(m_tlsPort);
}

std::string TestBroker::CaFile() const
{
    return m_folder + "/ca.crt";
}

std::string TestBroker::OtherCaFile() const
{
    return m_folder + "/other-ca.crt";
}

std::string TestBroker::PasswordFile(const BrokerUser& user) const
{
    // MakeFiles writes the password to this same path, so both sides agree on the name, for
    // example ostrel-reader.password in the broker's folder.
    return m_folder + "/" + user.name + ".password";
}

std::string TestBroker::Log() const
{
    return ReadWholeFile(m_folder + "/mosquitto.log");
}

}
