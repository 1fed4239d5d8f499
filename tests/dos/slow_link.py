"""A slow link between two programs on this machine: a TCP relay on the
loopback that hands every chunk on once it has been under way for a given
delay, in both directions, keeping the order. Put between sshfs and the
sshd of harness.Share, it makes the board's share a far one: every request
and every answer waits that long.

    link = SlowLink(0.1)
    with harness.Share(folder, relay=link.to) as share:
        ...
    link.close()
"""

import collections
import socket
import threading
import time


class SlowLink:
    def __init__(self, delay):
        self.delay = delay
        self.listeners = []
        self.sockets = []
        self.closing = threading.Event()
        self.relayed = 0  # bytes handed on, both ways
        self.lock = threading.Lock()

    def to(self, port):
        """Starts a relay to port on the loopback; returns its own port."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.listeners.append(listener)
        threading.Thread(target=self.accept, args=(listener, port), daemon=True).start()
        return listener.getsockname()[1]

    def accept(self, listener, port):
        while not self.closing.is_set():
            try:
                near, _ = listener.accept()
            except OSError:
                return
            try:
                far = socket.create_connection(("127.0.0.1", port))
            except OSError:
                near.close()
                continue
            for s in (near, far):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.sockets.append(s)
            self.direction(near, far)
            self.direction(far, near)

    def direction(self, source, sink):
        """Chunks read from source go to sink delay seconds after they came;
        the end of source ends sink's sending side as late."""
        chunks = collections.deque()
        ready = threading.Condition()

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                with ready:
                    chunks.append((time.monotonic() + self.delay, data))
                    ready.notify()
                if not data:
                    return

        def write():
            while True:
                with ready:
                    while not chunks:
                        ready.wait()
                    due, data = chunks.popleft()
                # The delay of the link itself, not a wait for an outcome.
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                try:
                    if not data:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(data)
                except OSError:
                    return
                with self.lock:
                    self.relayed += len(data)

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()

    def close(self):
        self.closing.set()
        for s in self.listeners + self.sockets:
            try:
                s.close()
            except OSError:
                pass
