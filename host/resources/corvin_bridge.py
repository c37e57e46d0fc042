# -*- coding: utf-8 -*-
"""Corvin Tide bridge: serves the local Corvin agent over HTTP on 127.0.0.1.

Written into the user's data folder and started by Corvin Tide with the agent's own Python.
The agent is imported read-only and only its text pipeline is used: no tools, no shell,
no window or file actions. If the agent cannot be loaded, the raw local model answers.
"""
import argparse
import hmac
import json
import os
import re
import socket
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, HTTPServer
from socketserver import ThreadingMixIn

VERSION = 3
SERVICE = "corvin-tide-bridge"
MAX_QUESTION = 4000
MAX_CONTEXT = 6000
MAX_BODY = 16 * 1024 * 1024
RAW_SYSTEM_PROMPT = "Ты — Corvin Neural, локальный помощник. Отвечай кратко и по делу, на языке вопроса."
SMALL_TALK_FALLBACK = "Ты Corvin — дружелюбный локальный помощник на Windows. Отвечай кратко."
QUESTION_WORDS = re.compile(
    r"^(?:кто|что|где|когда|куда|откуда|зачем|почему|сколько|какой|какая|какое|какие|каков\w*"
    r"|чей|чья|чьё|чьи|как|ли|who|what|where|when|why|how|which)\b",
    re.IGNORECASE | re.UNICODE,
)

LOG_PATH = ""
LOG_LOCK = threading.Lock()
TOKEN = ""
AGENT_DIR = ""
IDLE_MIN = 45.0

STATE_LOCK = threading.Lock()
STATE = {"status": "loading", "mode": None, "model": None, "error": None, "since": time.time()}
INFERENCE_LOCK = threading.Lock()
USE_LOCK = threading.Lock()
LAST_USE = time.time()
ACTIVE = 0

AGENT = {}
RAW = {}


def log(message):
    if not LOG_PATH:
        return
    line = time.strftime("%Y-%m-%d %H:%M:%S ") + str(message).rstrip() + "\n"
    with LOG_LOCK:
        try:
            with open(LOG_PATH, "a", encoding="utf-8") as f:
                f.write(line)
        except Exception:
            pass


def tail(text, limit):
    return text[-limit:] if len(text) > limit else text


def set_state(status, mode=None, model=None, error=None):
    with STATE_LOCK:
        STATE.update(status=status, mode=mode, model=model, error=error, since=time.time())


def get_state():
    with STATE_LOCK:
        return dict(STATE)


def touch(delta):
    global LAST_USE, ACTIVE
    with USE_LOCK:
        LAST_USE = time.time()
        ACTIVE += delta


def optional_module(name):
    try:
        return __import__(name, fromlist=["_"])
    except Exception:
        return None


# ---- loading -------------------------------------------------------------------------------


def load_agent():
    import agent_core

    model = None
    config = optional_module("config")
    if config is not None and hasattr(config, "get_model"):
        try:
            model = config.get_model()
        except Exception:
            model = None
    ok, message = agent_core.check_ollama_health()
    if not ok:
        raise RuntimeError(str(message))
    AGENT["core"] = agent_core
    set_state("ready", "agent", str(model) if model else None)
    log("agent pipeline: ready" + (", model " + str(model) if model else "") + (" (" + str(message) + ")" if message else ""))


def raw_model_path():
    path = None
    manager = optional_module("inference.model_manager")
    if manager is not None and hasattr(manager, "resolve_path"):
        try:
            path = manager.resolve_path("corvin")
        except Exception:
            path = None
    if not path:
        path = os.path.join(os.environ.get("LOCALAPPDATA", ""), "Local Agent", "models", "Corvin-Neural-Q4_K_M.gguf")
    return str(path)


def load_raw():
    path = raw_model_path()
    if not os.path.isfile(path):
        raise RuntimeError("модель не найдена: " + path)
    from llama_cpp import Llama

    RAW["llm"] = Llama(model_path=path, n_ctx=4096, n_gpu_layers=-1, verbose=False)
    name = os.path.basename(path)
    set_state("ready", "raw", name)
    log("raw model loaded: " + name)


def loader():
    try:
        os.chdir(AGENT_DIR)
    except Exception:
        pass
    while AGENT_DIR in sys.path:
        sys.path.remove(AGENT_DIR)
    sys.path.insert(0, AGENT_DIR)
    try:
        load_agent()
        return
    except Exception:
        log("agent pipeline unavailable: " + tail(traceback.format_exc(), 2000))
    try:
        load_raw()
    except Exception as e:
        log("raw model failed: " + tail(traceback.format_exc(), 2000))
        set_state("error", None, None, str(e) or e.__class__.__name__)


# ---- answering -----------------------------------------------------------------------------


def as_question(question):
    if question.endswith(("?", "!", ".")):
        return question
    if QUESTION_WORDS.match(question):
        return question + "?"
    return question


def finish(text):
    text = (text or "").strip()
    if text.startswith("[OK]"):
        text = text[4:].strip()
    return text


def small_talk_prompt(core, question):
    presence = optional_module("corvin_vibe.presence")
    prompt = None
    if presence is not None and hasattr(presence, "small_talk_system_addon"):
        try:
            prompt = presence.small_talk_system_addon()
        except Exception:
            prompt = None
    if not prompt:
        prompt = SMALL_TALK_FALLBACK
    if hasattr(core, "append_corvin_identity"):
        prompt = core.append_corvin_identity(prompt, question)
    if hasattr(core, "_append_personal_prompt_blocks"):
        prompt = core._append_personal_prompt_blocks(prompt)
    return prompt


def answer_agent(question, context, on_stream, should_cancel):
    core = AGENT["core"]
    if core.is_small_talk(question):
        if core.is_phrase_completion(question):
            stem = core.phrase_completion_stem(question) or ""
            system = "\n".join([
                "Ты Corvin. Задача только одна: продолжить незаконченную фразу пользователя.",
                "Верни ОДНУ естественную законченную фразу на языке пользователя. Только сама фраза.",
                "Начало фразы: " + stem,
            ])
            user = ("Продолжи: " + stem) if stem else question
        else:
            system = small_talk_prompt(core, question)
            user = question
        messages = [{"role": "system", "content": system}, {"role": "user", "content": user}]
        text, meta = core._chat_with_context(messages, context=context, on_stream=on_stream, should_cancel=should_cancel)
        footer = optional_module("cloud_ai_client")
        if footer is not None and hasattr(footer, "format_cloud_footer"):
            text = footer.format_cloud_footer(text, meta)
        prompts = optional_module("agent_prompts")
        if prompts is not None and hasattr(prompts, "strip_internal_assistant_leaks"):
            stripped = prompts.strip_internal_assistant_leaks(text)
            if stripped:
                text = stripped
        return text
    lines = []
    text = core._run_rag_answer(question, lines.append, on_stream=on_stream, context=context, should_cancel=should_cancel)
    if lines:
        log("agent pipeline: " + tail("\n".join(str(x) for x in lines), 1500))
    return text


def answer_raw(question, context, on_stream, should_cancel):
    system = RAW_SYSTEM_PROMPT + ("\n\n" + context if context else "")
    messages = [{"role": "system", "content": system}, {"role": "user", "content": question}]
    llm = RAW["llm"]
    if on_stream is None:
        result = llm.create_chat_completion(messages=messages)
        return result["choices"][0]["message"]["content"] or ""
    parts = []
    for chunk in llm.create_chat_completion(messages=messages, stream=True):
        if should_cancel():
            break
        piece = chunk["choices"][0].get("delta", {}).get("content")
        if piece:
            parts.append(piece)
            on_stream(piece)
    return "".join(parts)


def answer(question, context, on_stream=None, should_cancel=lambda: False):
    question = as_question(question)
    context = context[:MAX_CONTEXT]
    state = get_state()
    # A question waiting for the lock counts as in progress, so the idle watcher leaves it alone.
    touch(1)
    try:
        with INFERENCE_LOCK:
            if state["mode"] == "agent":
                text = answer_agent(question, context, on_stream, should_cancel)
            else:
                text = answer_raw(question, context, on_stream, should_cancel)
    finally:
        touch(-1)
    return finish(text)


# ---- HTTP ----------------------------------------------------------------------------------


class Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True
    # Windows lets a second socket share a port with SO_REUSEADDR: a taken port must fail here.
    allow_reuse_address = os.name != "nt"

    def server_bind(self):
        if os.name == "nt" and hasattr(socket, "SO_EXCLUSIVEADDRUSE"):
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        HTTPServer.server_bind(self)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvinBridge/3"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    def send_json(self, status, obj):
        body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def send_error_json(self, status, message):
        self.send_json(status, {"error": {"message": message}})

    def route(self):
        return self.path.split("?", 1)[0]

    def authorized(self):
        if not TOKEN:
            return True
        given = self.headers.get("X-Corvin-Token") or ""
        return hmac.compare_digest(given.encode("utf-8"), TOKEN.encode("utf-8"))

    def do_GET(self):
        path = self.route()
        if path == "/health":
            state = get_state()
            self.send_json(200, {
                "service": SERVICE,
                "version": VERSION,
                "status": state["status"],
                "mode": state["mode"],
                "model": state["model"],
                "error": state["error"],
                "agent_dir": AGENT_DIR,
                "pid": os.getpid(),
            })
            return
        if not self.authorized():
            self.send_error_json(401, "unauthorized")
            return
        if path == "/v1/models":
            model = get_state()["model"] or "corvin"
            self.send_json(200, {"object": "list", "data": [{"id": model, "object": "model"}]})
            return
        self.send_error_json(404, "not found")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length > 0 else b""

    def do_POST(self):
        # The body is read before any answer: a peer whose request is left unread may lose the answer.
        try:
            raw, failure = self.read_body(), None
        except Exception as e:
            raw, failure = b"", e
        if not self.authorized():
            self.send_error_json(401, "unauthorized")
            return
        if self.route() != "/v1/chat/completions":
            self.send_error_json(404, "not found")
            return
        try:
            if failure is not None:
                raise failure
            body = json.loads(raw.decode("utf-8"))
            if not isinstance(body, dict):
                raise ValueError("JSON object expected")
        except Exception as e:
            self.send_error_json(400, "bad request: " + (str(e) or e.__class__.__name__))
            return
        messages = body.get("messages")
        messages = [m for m in messages if isinstance(m, dict)] if isinstance(messages, list) else []
        question = ""
        for m in messages:
            if m.get("role") == "user":
                content = m.get("content")
                question = content if isinstance(content, str) else ""
        question = question.strip()[:MAX_QUESTION]
        if not question:
            self.send_error_json(400, "empty question")
            return
        context = body.get("context")
        if not isinstance(context, str):
            context = "\n".join(
                m["content"] for m in messages if m.get("role") == "system" and isinstance(m.get("content"), str)
            )
        context = context.strip()
        state = get_state()
        if state["status"] != "ready":
            self.send_error_json(503, "Corvin " + state["status"] + ": " + (state["error"] or "модель загружается"))
            return
        if body.get("stream") is True:
            self.stream(question, context, state)
        else:
            self.complete(question, context, state)

    def complete(self, question, context, state):
        started = time.time()
        try:
            text = answer(question, context)
        except Exception as e:
            log("answer failed: " + tail(traceback.format_exc(), 2000))
            self.send_error_json(500, str(e) or e.__class__.__name__)
            return
        log("answered in %.1fs, %d chars" % (time.time() - started, len(text)))
        self.send_json(200, {
            "object": "chat.completion",
            "model": state["model"] or "corvin",
            "mode": state["mode"],
            "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
        })

    def stream(self, question, context, state):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson; charset=utf-8")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        write_lock = threading.Lock()
        gone = threading.Event()
        sent = [""]

        def write_line(obj):
            data = (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8")
            with write_lock:
                if gone.is_set():
                    return
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                except Exception:
                    gone.set()

        def on_stream(text):
            if not text:
                return
            text = str(text)
            so_far = sent[0]
            piece = text[len(so_far):] if text.startswith(so_far) else text
            if not piece:
                return
            sent[0] = so_far + piece
            write_line({"d": piece})

        started = time.time()
        try:
            text = answer(question, context, on_stream, gone.is_set)
        except Exception as e:
            log("stream failed: " + tail(traceback.format_exc(), 2000))
            write_line({"error": str(e) or e.__class__.__name__})
            return
        log("streamed in %.1fs, %d chars" % (time.time() - started, len(text)))
        write_line({"final": text, "mode": state["mode"], "model": state["model"]})


# ---- idle exit -----------------------------------------------------------------------------


def idle_watcher():
    while True:
        time.sleep(30)
        with USE_LOCK:
            idle = ACTIVE == 0 and time.time() - LAST_USE > IDLE_MIN * 60.0
        if idle:
            log("idle timeout, exiting")
            os._exit(0)


def main():
    global LOG_PATH, TOKEN, AGENT_DIR, IDLE_MIN, LAST_USE
    parser = argparse.ArgumentParser(description="Corvin Tide bridge")
    parser.add_argument("--agent-dir", required=True)
    parser.add_argument("--port", type=int, default=18790)
    parser.add_argument("--log", default="")
    parser.add_argument("--idle-min", type=float, default=45.0)
    args = parser.parse_args()
    LOG_PATH = args.log
    TOKEN = os.environ.get("CORVIN_BRIDGE_TOKEN", "")
    AGENT_DIR = os.path.abspath(args.agent_dir)
    IDLE_MIN = args.idle_min
    LAST_USE = time.time()
    server = Server(("127.0.0.1", args.port), Handler)
    log("bridge listening on 127.0.0.1:%d, agent %s, python %s" % (args.port, AGENT_DIR, sys.executable))
    threading.Thread(target=loader, name="loader", daemon=True).start()
    threading.Thread(target=idle_watcher, name="idle", daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
