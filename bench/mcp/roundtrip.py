#!/usr/bin/env python3
"""Times MCP `read` tool calls on one running dace-mcp: each call is a full
round trip (request written, answer read). Prints one JSON line.

    roundtrip.py DACE_MCP DOC SECTION [CALLS]
"""
import json
import statistics
import subprocess
import sys
import time


def main(server, doc, section, calls):
    proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def rpc(msg):
        proc.stdin.write((json.dumps(msg) + "\n").encode())
        proc.stdin.flush()
        return json.loads(proc.stdout.readline())

    rpc({"jsonrpc": "2.0", "id": 0, "method": "initialize",
         "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
    proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    call = {"jsonrpc": "2.0", "method": "tools/call",
            "params": {"name": "read", "arguments": {"doc_id": doc, "section": section}}}
    for i in range(20):  # warm-up
        call["id"] = i + 1
        assert not rpc(call)["result"]["isError"]
    times = []
    for i in range(calls):
        call["id"] = 1000 + i
        start = time.perf_counter()
        answer = rpc(call)
        times.append((time.perf_counter() - start) * 1000)
        assert not answer["result"]["isError"]
    proc.stdin.close()
    proc.wait()
    times.sort()
    print(json.dumps({"calls": calls, "mean_ms": round(statistics.mean(times), 3),
                      "median_ms": round(statistics.median(times), 3), "min_ms": round(times[0], 3),
                      "p95_ms": round(times[int(len(times) * 0.95)], 3)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 500)
