"""Trace commands end to end: psxtool interp runs diag_loop with the debug
server; the client reads the interpreter's logs, writes them to files and
searches the register-snapshot trace on the live machine."""
import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "pylib"))
import brvdbg  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import brvtime  # noqa: E402



def joined(port, line):
    text = brvdbg.request_raw(line, port).decode()
    return text, json.loads(text)


def main(psxtool, exe):
    port = brvdbg.free_port()
    diag_dir = os.path.join(os.path.dirname(os.path.abspath(psxtool)), "diagnostics")
    names = ["trace_a_e2e_%d_%s.json" % (os.getpid(), k) for k in ("insn", "block")]
    p = subprocess.Popen([psxtool, "interp", "--exe", exe, "--debug-port", str(port), "--realtime"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = p.stdout.readline()
        assert line.startswith("brevian: debug server LISTENING"), line
        # Nothing on this machine records register snapshots; the first
        # request arms the records and says they were not armed until then.
        text = brvdbg.request_raw('{"cmd":"sreg_trace_find","id":7}', port).decode()
        assert text.strip() == '{"id":7,"ok":true,"armed":false,"found":false,"total":0,"entries":[]}', text
        text = brvdbg.request_raw('{"cmd":"sreg_trace_find","id":8}', port).decode()
        assert text.strip() == '{"id":8,"ok":true,"found":false,"total":0,"entries":[]}', text
        f0 = brvdbg.request("frame", port)["frame"]
        brvtime.wait_until(lambda: brvdbg.request("frame", port)["frame"] >= f0 + 3, 30, "3 frames after %d" % f0)

        # diag_loop runs in the interpreter: every entry is in the block log,
        # newest first; its code lies outside the instruction log's windows.
        _, blocks = joined(port, '{"cmd":"dirty_block_log","id":2,"count":8}')
        assert blocks["total"] > 0 and len(blocks["entries"]) == min(8, blocks["total"]), blocks
        seq = [e["seq"] for e in blocks["entries"]]
        assert seq == sorted(seq, reverse=True), seq
        assert all(e["target"].startswith("0x800") for e in blocks["entries"]), blocks["entries"]
        _, insns = joined(port, '{"cmd":"dirty_insn_log","id":3}')
        assert insns["total"] == 0 and insns["entries"] == [], insns

        r = brvdbg.request("dirty_insn_dump_file", port, path=names[0])
        assert r["entries"] == 0 and r["file"] == names[0], r
        with open(os.path.join(diag_dir, names[0]), "rb") as f:
            assert f.read() == b"[]\n"
        r = brvdbg.request("dirty_block_dump_file", port, path=names[1])
        # The text is written off the emulation thread after the reply, and
        # renamed into place whole.
        block_file = os.path.join(diag_dir, names[1])
        brvtime.wait_until(lambda: os.path.exists(block_file), 30, "the block dump " + block_file)
        with open(block_file, "rb") as f:
            body = f.read().decode()
        assert body.endswith("]\n"), body[-40:]
        records = json.loads(body)
        assert len(records) == r["entries"] and records, (len(records), r)
        assert list(records[0].keys())[7:10] == ["t0", "t1", "t2"], records[0].keys()
        refused = brvdbg.request_raw('{"cmd":"dirty_block_dump_file","id":5,"path":"../x.json"}', port).decode()
        assert refused.strip() == '{"id":5,"ok":false,"error":"path must be a relative name inside the working directory"}', refused

        stats = brvdbg.request("dirty_ram_stats", port)
        # A block counts once it ends, and the first one may still be running.
        assert stats["insns_run"] > 0 and stats["per_pc"], stats
        assert all(e["hits"] > 0 for e in stats["per_pc"]), stats["per_pc"][:4]
        assert len(stats["dirty_bitmap_words"]) == 16

        # Every row of the family answers with a JSON reply.
        for cmd in ("sio_arm_audit", "sio_burst_stats", "pace_state", "chain_trace", "sio_trace", "sio_pc_trace",
                    "sio_ctrl_reg_trace", "restore_trace", "thread_trace", "thread_ctx_ring", "sreg_trace_dump",
                    "sreg_trace_stats", "probe_trace", "dirty_ram_unsupported", "dirty_flow_log", "fntrace_armed",
                    "fntrace_dump", "unknown_dispatch_log", "bioscall_dump", "bios_info", "hle_dump",
                    "card_trace_dump", "card_txn_dump", "card_read_summary", "card_data_writes", "sio_irq_dump",
                    "evcb_snapshot", "evcb_walk_stats", "imask_trace", "card_handoff"):
            _, reply = joined(port, '{"cmd":"%s","id":11}' % cmd)
            assert reply["ok"] is True, (cmd, reply)
        assert brvdbg.request("quit", port)["ok"] is True
        assert p.wait(timeout=brvtime.seconds(30)) == 0
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        for n in names:
            try:
                os.remove(os.path.join(diag_dir, n))
            except OSError:
                pass
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
