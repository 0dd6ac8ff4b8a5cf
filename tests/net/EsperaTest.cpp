// A request to a server that stalls on purpose: the GUI thread keeps painting and running
// timers, shows the busy cursor and, after a while, the waiting box; "Cancelar" abandons a read
// at once and stops waiting for a change, whose answer the next request waits for.
#include "platform/net/HttpConnection.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/Errors.h"
#include "wire/Codec.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Answers the login at once and holds every other request until released.
class ServidorDetenido {
public:
    ServidorDetenido() {
        m_http.Post("/v1/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"token":"t","userCode":"DEMO","companies":[1]})", "application/json");
        });
        auto detenido = [this](const httplib::Request& req, httplib::Response& res) {
            ++m_recibidas;
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_suelto; });
            if (req.path.find("/apply") != std::string::npos)
                res.set_content(wire::ToJson(wire::ApplyResult{}).dump(), "application/json");
            else
                res.set_content(wire::ToJson(wire::ResultSet{}).dump(), "application/json");
            ++m_respondidas;
        };
        m_http.Post(R"(/v1/providers/(\w+)/(open|apply))", detenido);
        m_puerto = m_http.bind_to_any_port("127.0.0.1");
        m_hilo = std::thread([this] { m_http.listen_after_bind(); });
    }
    ~ServidorDetenido() {
        Soltar();
        m_http.stop();
        m_hilo.join();
    }
    QString Direccion() const { return QStringLiteral("127.0.0.1:%1").arg(m_puerto); }
    void Soltar() {
        {
            std::lock_guard lock(m_mutex);
            m_suelto = true;
        }
        m_cv.notify_all();
    }
    int Recibidas() const { return m_recibidas; }
    int Respondidas() const { return m_respondidas; }

private:
    httplib::Server m_http;
    int m_puerto = 0;
    std::thread m_hilo;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_suelto = false;
    std::atomic<int> m_recibidas{0}, m_respondidas{0};
};

struct Espera : ::testing::Test {
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
    ServidorDetenido servidor;
    net::HttpConnection conexion{servidor.Direccion()};
    void SetUp() override {
        conexion.Login(QStringLiteral("demo"), QStringLiteral("x"));
        conexion.SetAvisoEspera(150);
    }
};

TEST_F(Espera, TheWindowKeepsPaintingAndAReadCancelledLeavesAtOnce) {
    int tics = 0;
    bool ocupado = false;
    QTimer reloj;
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        ++tics;
        ocupado = ocupado || (QGuiApplication::overrideCursor() &&
                              QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    reloj.start(20);
    // The user presses "Cancelar" a moment after the box appears.
    dialogs.onEspera = [](const std::function<void()>& cancelar) { QTimer::singleShot(100, cancelar); };
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(conexion.Open(QStringLiteral("DtsPGnPplad"), QString(), {}), morvik::EAbort);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_GE(tics, 5) << "timers ran, and painting with them, while the server stalled";
    EXPECT_TRUE(ocupado);
    EXPECT_EQ(dialogs.esperas, QStringList{"Esperando al servidor de aplicaciones\u2026"});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The server back: the next request is answered on a fresh socket.
    servidor.Soltar();
    dialogs.onEspera = nullptr;
    EXPECT_NO_THROW(conexion.Open(QStringLiteral("DtsPGnPplad"), QString(), {}));
}

TEST_F(Espera, AChangeCancelledStopsWaitingAndTheNextRequestWaitsForItsAnswer) {
    dialogs.onEspera = [](const std::function<void()>& cancelar) { cancelar(); };
    wire::ApplyRequest cambio;
    cambio.provider = QStringLiteral("DtsPGnPplad");
    try {
        conexion.Apply(cambio);
        ADD_FAILURE() << "no error";
    } catch (const morvik::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains("puede que haya guardado el cambio")) << e.Message().toStdString();
    }
    EXPECT_EQ(servidor.Respondidas(), 0);
    // The answer comes while the next request waits; then that one goes out.
    dialogs.onEspera = nullptr;
    QTimer::singleShot(300, [this] { servidor.Soltar(); });
    EXPECT_NO_THROW(conexion.Open(QStringLiteral("DtsPGnPplad"), QString(), {}));
    EXPECT_EQ(servidor.Recibidas(), 2);
    EXPECT_EQ(servidor.Respondidas(), 2);
}

// Requests made while others are awaited, two deep (a grid's paint reading a looked-up name
// while another paint's request waits): each is answered, none trips over the others' threads.
TEST_F(Espera, RequestsMadeWhileOthersAreAwaitedAreEachAnswered) {
    QStringList errores;
    int respondidas = 0;
    const auto pedir = [&] {
        try {
            conexion.Open(QStringLiteral("DtsPGnPplad"), QString(), {});
            ++respondidas;
        } catch (const morvik::Exception& e) {
            errores << e.Message();
        } catch (const std::exception& e) {
            errores << QString::fromUtf8(e.what());
        }
    };
    QTimer::singleShot(50, pedir);  // while the first waits
    QTimer::singleShot(100, pedir); // while the second waits for the first
    QTimer::singleShot(300, [this] { servidor.Soltar(); });
    pedir();
    EXPECT_TRUE(errores.isEmpty()) << errores.join(" | ").toStdString();
    EXPECT_EQ(respondidas, 3);
    EXPECT_EQ(servidor.Respondidas(), 3);
    EXPECT_NO_THROW(conexion.Open(QStringLiteral("DtsPGnPplad"), QString(), {}));
}

} // namespace
