// The private database server that tests/servers/with_server.sh started for
// this run, as its settings arrive in the environment (tools/dbserver).
#pragma once

#include "odbc.h"
#include "tests/fixtures/point_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace server_env {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Server {
    std::string kind = Env("ZORWEX_DB_KIND"); // mariadb or postgresql
    std::string database = Env("ZORWEX_DB_NAME");
    std::string user = Env("ZORWEX_DB_USER");
    std::string password = Env("ZORWEX_DB_PASSWORD");
    std::string socket = Env("ZORWEX_DB_SOCKET");
    std::string dir = Env("ZORWEX_DB_DIR"); // removed with the server

    bool MariaDb() const { return kind == "mariadb"; }
    // The driver's credential setting that names this server's user.
    std::string Credential() const { return "PWD=" + password + ";UID=" + user + ";"; }
    // A fixture script of this server: "<name>.<kind>.sql" beside the
    // SQLite ones.
    std::string Schema(const char* name) const {
        return std::string(ZORWEX_TEST_SOURCE_DIR) + "/fixtures/" + name + "." + kind + ".sql";
    }
    std::string EquipSchemaFile() const { return "equip_schema." + kind + ".sql"; }
};

inline const Server& TheServer() {
    static const Server server;
    return server;
}

// Fresh point tables of this server, with the example templates (GBK) when
// asked.
inline void LoadPointTables(odbc::Connection& db, bool withTemplates) {
    point_fixture::RunScript(db, TheServer().Schema("points_schema"));
    if (withTemplates)
        point_fixture::RunScript(db, std::string(ZORWEX_TEST_BINARY_DIR) +
                                         "/fixtures/templates.gbk.sql");
}

// Ends this connection's own session from the server's side, as a server
// restart or an administrator would.
inline void KillOwnSession(odbc::Connection& db) {
    try {
        db.Execute(TheServer().MariaDb() ? "KILL CONNECTION CONNECTION_ID()"
                                         : "SELECT pg_terminate_backend(pg_backend_pid())");
    } catch (const odbc::OdbcError&) {
        // The session may end before its statement reports back.
    }
}

// Stops the run early when the wrapper did not provide a server.
class RequireServer : public ::testing::Environment {
  public:
    void SetUp() override {
        const Server& s = TheServer();
        ASSERT_TRUE(s.kind == "mariadb" || s.kind == "postgresql")
            << "ZORWEX_DB_KIND is \"" << s.kind
            << "\"; run these tests through tests/servers/with_server.sh";
    }
};

} // namespace server_env
