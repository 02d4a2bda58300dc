#!/usr/bin/python3
"""A stand-in for the account backend's public HTTP API, for tests only.

Speaks the auth endpoints (password and refresh-token grants, user, logout) and the table
endpoints (select with eq filters, order and limit; delete with eq filters) over a PostgreSQL
server that the test started. Requests to the tables run as the backend's roles ("anon",
"authenticated") with auth.uid() set from the bearer token, under row-level security, so one
user can never read or delete another's rows. Test set-up calls /admin/* with the service key.

Prints "READY <port>" once it listens on 127.0.0.1.
"""
import argparse
import json
import re
import secrets
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import jwt
import psycopg2
import psycopg2.errors
from psycopg2 import sql

SCHEMA = r"""
create schema auth;
create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text unique not null,
  password text not null,
  created_at timestamptz not null default now());
create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade);
create table auth.refresh_tokens (
  token text primary key,
  session_id uuid not null references auth.sessions on delete cascade,
  revoked boolean not null default false);
create function auth.uid() returns uuid language sql stable as
  $$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;
create role anon nologin;
create role authenticated nologin;
grant usage on schema auth to anon, authenticated;
grant execute on function auth.uid() to anon, authenticated;
grant usage on schema public to anon, authenticated;
create table public.chats (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id),
  title text,
  created_at timestamptz not null default now());
create table public.messages (
  id uuid primary key default gen_random_uuid(),
  chat_id uuid not null references public.chats(id),
  role text,
  content text,
  created_at timestamptz not null default now());
alter table public.chats enable row level security;
alter table public.messages enable row level security;
create policy own_chats on public.chats for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy own_messages on public.messages for all to authenticated
  using (exists (select 1 from public.chats c where c.id = chat_id and c.user_id = auth.uid()));
-- As the backend grants by default; with no policy for anon, anon sees no rows.
grant select, insert, update, delete on public.chats, public.messages to anon, authenticated;
"""

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class State:
    def __init__(self, args):
        self.anon_key = args.anon_key
        self.service_key = args.service_key
        self.jwt_secret = secrets.token_hex(32)
        self.access_ttl = 3600
        self.failures = []  # [method, path, status, remaining]
        self.requests = []
        self.lock = threading.Lock()
        self.db = psycopg2.connect(host=args.pg_host, port=args.pg_port, user=args.pg_user, dbname="postgres")
        with self.db, self.db.cursor() as cur:
            cur.execute("set timezone to 'UTC'")
            cur.execute(SCHEMA)
        with self.db.cursor() as cur:
            cur.execute("set timezone to 'UTC'")
        self.db.commit()


class Refusal(Exception):
    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def auth_error(status, code, msg):
    return Refusal(status, {"code": status, "error_code": code, "msg": msg})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, fmt, *args):
        pass

    # -- plumbing -----------------------------------------------------------------------------
    def answer(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data:
            self.wfile.write(data)

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if not raw:
            return {}
        try:
            return json.loads(raw)
        except ValueError:
            raise Refusal(400, {"code": 400, "error_code": "bad_json", "msg": "Could not parse request body as JSON"})

    def handle_any(self, method):
        st = self.state
        parts = urlsplit(self.path)
        path = parts.path
        query = parse_qsl(parts.query, keep_blank_values=True)
        try:
            body = self.body_json() if method in ("POST", "PATCH") else {}
            with st.lock:
                if not path.startswith("/admin/"):
                    st.requests.append({"method": method, "path": path, "query": parts.query})
                    for f in st.failures:
                        if f[0] == method and f[1] == path and f[3] > 0:
                            f[3] -= 1
                            raise Refusal(f[2], {"code": f[2], "msg": "injected failure"})
                self.check_apikey(path)
                status, out = self.dispatch(method, path, query, body)
        except Refusal as r:
            status, out = r.status, r.body
        except Exception as e:  # a fault of the stand-in itself
            status, out = 500, {"message": "stand-in fault: %s" % type(e).__name__}
        self.answer(status, out)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def check_apikey(self, path):
        key = self.headers.get("apikey")
        if key is None:
            raise Refusal(401, {"message": "No API key found in request"})
        wanted = (self.state.service_key,) if path.startswith("/admin/") else (self.state.anon_key, self.state.service_key)
        if key not in wanted:
            raise Refusal(401, {"message": "Invalid API key"})

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[7:] if value.startswith("Bearer ") else None

    def claims(self, token):
        try:
            return jwt.decode(token, self.state.jwt_secret, algorithms=["HS256"], audience="authenticated")
        except jwt.ExpiredSignatureError:
            raise auth_error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired")
        except jwt.InvalidTokenError:
            raise auth_error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature")

    # -- routes -------------------------------------------------------------------------------
    def dispatch(self, method, path, query, body):
        q = dict(query)
        if path == "/auth/v1/token" and method == "POST":
            grant = q.get("grant_type")
            if grant == "password":
                return self.password_grant(body)
            if grant == "refresh_token":
                return self.refresh_grant(body)
            raise auth_error(400, "unsupported_grant_type", "unsupported_grant_type")
        if path == "/auth/v1/user" and method == "GET":
            user, _ = self.session_user()
            return 200, user
        if path == "/auth/v1/logout" and method == "POST":
            return self.logout(q.get("scope", "global"))
        if path.startswith("/rest/v1/"):
            table = path[len("/rest/v1/"):]
            if not IDENT.match(table):
                raise Refusal(404, {"code": "PGRST205", "message": "Could not find the table"})
            if method == "GET":
                return self.select(table, query)
            if method == "DELETE":
                return self.delete(table, query)
        if path == "/admin/users" and method == "POST":
            return self.admin_user(body)
        if path == "/admin/config" and method == "POST":
            self.state.access_ttl = int(body.get("access_ttl", self.state.access_ttl))
            return 200, {}
        if path == "/admin/fail" and method == "POST":
            self.state.failures.append([body["method"], body["path"], int(body["status"]), int(body.get("count", 1))])
            return 200, {}
        if path == "/admin/requests" and method == "GET":
            return 200, self.state.requests
        if path == "/admin/requests" and method == "DELETE":
            self.state.requests = []
            return 200, {}
        if path.startswith("/admin/rows/") and method == "POST":
            return self.admin_rows(path[len("/admin/rows/"):], body)
        if path.startswith("/admin/rows-count/") and method == "GET":
            table = path[len("/admin/rows-count/"):]
            if not IDENT.match(table):
                raise Refusal(400, {"message": "bad table"})
            where, params = self.filters([(k, "eq." + v) for k, v in query])
            rows = self.run(sql.SQL("select count(*) from {}{}").format(sql.Identifier("public", table), where), params)
            return 200, {"count": rows[0][0]}
        if path == "/admin/sessions" and method == "GET":
            return self.admin_sessions(q.get("user_id"))
        raise Refusal(404, {"code": 404, "msg": "not found"})

    def run(self, statement, params=(), role=None, sub=None):
        db = self.state.db
        try:
            with db.cursor() as cur:
                if role:
                    cur.execute(sql.SQL("set local role {}").format(sql.Identifier(role)))
                    cur.execute("select set_config('request.jwt.claim.sub', %s, true)", (sub or "",))
                cur.execute(statement, params)
                rows = cur.fetchall() if cur.description else []
            db.commit()
            return rows
        except Exception:
            db.rollback()
            raise

    def user_json(self, user_id, email):
        return {"id": str(user_id), "aud": "authenticated", "role": "authenticated", "email": email,
                "app_metadata": {"provider": "email"}, "user_metadata": {}}

    def issue(self, session_id, user_id, email):
        now = int(time.time())
        exp = now + self.state.access_ttl
        access = jwt.encode({"sub": str(user_id), "email": email, "aud": "authenticated", "role": "authenticated",
                             "session_id": str(session_id), "iat": now, "exp": exp},
                            self.state.jwt_secret, algorithm="HS256")
        refresh = secrets.token_urlsafe(16)
        self.run("insert into auth.refresh_tokens (token, session_id) values (%s, %s)", (refresh, str(session_id)))
        return 200, {"access_token": access, "token_type": "bearer", "expires_in": self.state.access_ttl,
                     "expires_at": exp, "refresh_token": refresh, "user": self.user_json(user_id, email)}

    def password_grant(self, body):
        rows = self.run("select id, email from auth.users where email = %s and password = %s",
                        (body.get("email", ""), body.get("password", "")))
        if not rows:
            raise auth_error(400, "invalid_credentials", "Invalid login credentials")
        user_id, email = rows[0]
        session_id = self.run("insert into auth.sessions (user_id) values (%s) returning id", (str(user_id),))[0][0]
        return self.issue(session_id, user_id, email)

    def refresh_grant(self, body):
        token = body.get("refresh_token")
        if not token:
            raise auth_error(400, "validation_failed", "Refresh Token is required")
        rows = self.run("select t.revoked, s.id, u.id, u.email from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id"
                        " join auth.users u on u.id = s.user_id where t.token = %s", (token,))
        if not rows:
            raise auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found")
        revoked, session_id, user_id, email = rows[0]
        if revoked:
            raise auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used")
        self.run("update auth.refresh_tokens set revoked = true where token = %s", (token,))
        return self.issue(session_id, user_id, email)

    def session_user(self):
        token = self.bearer()
        if not token or token in (self.state.anon_key, self.state.service_key):
            raise auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token")
        c = self.claims(token)
        rows = self.run("select u.id, u.email from auth.sessions s join auth.users u on u.id = s.user_id where s.id = %s",
                        (c.get("session_id"),))
        if not rows:
            raise auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist")
        return self.user_json(rows[0][0], rows[0][1]), c

    def logout(self, scope):
        user, c = self.session_user()
        if scope == "global":
            self.run("delete from auth.sessions where user_id = %s", (user["id"],))
        elif scope == "local":
            self.run("delete from auth.sessions where id = %s", (c["session_id"],))
        elif scope == "others":
            self.run("delete from auth.sessions where user_id = %s and id <> %s", (user["id"], c["session_id"]))
        else:
            raise auth_error(400, "validation_failed", "Parameter scope must be one of global, local, others")
        return 204, None

    # -- tables -------------------------------------------------------------------------------
    def table_role(self):
        token = self.bearer()
        if token is None:
            raise Refusal(401, {"code": "PGRST301", "message": "No authorization header"})
        if token == self.state.anon_key:
            return "anon", None
        try:
            c = jwt.decode(token, self.state.jwt_secret, algorithms=["HS256"], audience="authenticated")
        except jwt.ExpiredSignatureError:
            raise Refusal(401, {"code": "PGRST301", "message": "JWT expired"})
        except jwt.InvalidTokenError:
            raise Refusal(401, {"code": "PGRST301", "message": "JWT could not be decoded"})
        return c.get("role", "authenticated"), c.get("sub")

    def filters(self, query):
        conds, params = [], []
        for name, value in query:
            if name in ("select", "order", "limit", "offset"):
                continue
            if not IDENT.match(name):
                raise Refusal(400, {"code": "PGRST100", "message": "failed to parse filter"})
            if not value.startswith("eq."):
                raise Refusal(400, {"code": "PGRST100", "message": "unsupported filter (only eq.)"})
            conds.append(sql.SQL("{} = %s").format(sql.Identifier(name)))
            params.append(value[3:])
        where = sql.SQL(" where ") + sql.SQL(" and ").join(conds) if conds else sql.SQL("")
        return where, params

    def pg_refusal(self, e):
        code = getattr(e, "pgcode", None) or ""
        status = {"23503": 409, "42501": 401, "42P01": 404, "42703": 400, "22P02": 400}.get(code, 400)
        return Refusal(status, {"code": code, "details": None, "hint": None, "message": str(e.pgerror or e).strip()})

    def select(self, table, query):
        q = dict(query)
        role, sub = self.table_role()
        columns = [c.strip() for c in q.get("select", "*").split(",") if c.strip()]
        if columns == ["*"]:
            cols = sql.SQL("*")
        else:
            if not all(IDENT.match(c) for c in columns):
                raise Refusal(400, {"code": "PGRST100", "message": "failed to parse select parameter"})
            cols = sql.SQL(", ").join(sql.Identifier(c) for c in columns)
        where, params = self.filters(query)
        order = sql.SQL("")
        if "order" in q:
            terms = []
            for term in q["order"].split(","):
                bits = term.split(".")
                if not IDENT.match(bits[0]) or any(b not in ("asc", "desc", "nullsfirst", "nullslast") for b in bits[1:]):
                    raise Refusal(400, {"code": "PGRST100", "message": "failed to parse order"})
                words = {"asc": "asc", "desc": "desc", "nullsfirst": "nulls first", "nullslast": "nulls last"}
                terms.append(sql.SQL("{} " + " ".join(words[b] for b in bits[1:])).format(sql.Identifier(bits[0])))
            order = sql.SQL(" order by ") + sql.SQL(", ").join(terms)
        limit = sql.SQL("")
        if "limit" in q:
            if not q["limit"].isdigit():
                raise Refusal(400, {"code": "PGRST100", "message": "failed to parse limit"})
            limit = sql.SQL(" limit {}").format(sql.Literal(int(q["limit"])))
        statement = sql.SQL("select coalesce(json_agg(t), '[]'::json) from (select {} from {}{}{}{}) t").format(
            cols, sql.Identifier("public", table), where, order, limit)
        try:
            return 200, self.run(statement, params, role, sub)[0][0]
        except psycopg2.Error as e:
            raise self.pg_refusal(e)

    def delete(self, table, query):
        role, sub = self.table_role()
        where, params = self.filters(query)
        statement = sql.SQL("with d as (delete from {}{} returning *) select coalesce(json_agg(d), '[]'::json) from d").format(
            sql.Identifier("public", table), where)
        try:
            rows = self.run(statement, params, role, sub)[0][0]
        except psycopg2.Error as e:
            raise self.pg_refusal(e)
        if "return=representation" in (self.headers.get("Prefer") or ""):
            return 200, rows
        return 204, None

    # -- set-up -------------------------------------------------------------------------------
    def admin_user(self, body):
        rows = self.run("insert into auth.users (email, password) values (%s, %s) returning id",
                        (body["email"], body.get("password", "")))
        return 200, {"id": str(rows[0][0])}

    def admin_rows(self, table, rows):
        if not IDENT.match(table):
            raise Refusal(400, {"message": "bad table"})
        out = []
        for row in rows:
            names = list(row.keys())
            if not all(IDENT.match(n) for n in names):
                raise Refusal(400, {"message": "bad column"})
            statement = sql.SQL("insert into {} ({}) values ({}) returning to_json({}.*)").format(
                sql.Identifier("public", table), sql.SQL(", ").join(sql.Identifier(n) for n in names),
                sql.SQL(", ").join(sql.Placeholder() * len(names)), sql.Identifier(table))
            try:
                out.append(self.run(statement, [row[n] for n in names])[0][0])
            except psycopg2.Error as e:
                raise self.pg_refusal(e)
        return 200, out

    def admin_sessions(self, user_id):
        rows = self.run("select count(*) from auth.sessions where user_id = %s", (user_id,))
        return 200, {"count": rows[0][0]}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pg-host", default="127.0.0.1")
    p.add_argument("--pg-port", type=int, required=True)
    p.add_argument("--pg-user", default="postgres")
    p.add_argument("--anon-key", required=True)
    p.add_argument("--service-key", required=True)
    args = p.parse_args()
    Handler.state = State(args)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
