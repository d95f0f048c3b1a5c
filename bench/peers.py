"""What a peer costs the host, for the side-by-side benchmarks: its CPU (own threads and the
children it started and reaped), its memory, the processes its tree starts (from the kernel's
process events) and the values it delivered (the agent's through the local receiver's log,
collectd's in its CSV files)."""
import collections, glob, json, os, socket, struct, threading

tick = os.sysconf("SC_CLK_TCK")

class Started:
    """New processes of each peer's process tree, from the kernel's process events (the proc
    connector: a fork names parent and child, an exec the process). Counted while `counting`."""

    def __init__(self, roots):
        self.roots = {int(pid) for pid in roots.values()}
        self.tree = {int(pid): name for name, pid in roots.items()}  # tgid -> peer
        self.started = collections.Counter()                          # peer -> processes
        self.programs = collections.Counter()                         # (peer, comm) -> execs
        self.counting = False
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 11)  # NETLINK_CONNECTOR
        self.sock.bind((0, 1))  # CN_IDX_PROC
        listen = struct.pack("=I", 1)  # PROC_CN_MCAST_LISTEN
        cn = struct.pack("=IIIIHH", 1, 1, 0, 0, len(listen), 0) + listen
        self.sock.send(struct.pack("=IHHII", 16 + len(cn), 3, 0, 0, 0) + cn)  # NLMSG_DONE
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            data = self.sock.recv(65536)
            what = struct.unpack_from("=I", data, 36)[0]
            if what == 1:  # fork: parent pid, parent tgid, child pid, child tgid
                _, ptgid, cpid, ctgid = struct.unpack_from("=IIII", data, 52)
                peer = self.tree.get(ptgid)
                if peer is not None and cpid == ctgid:
                    self.tree[ctgid] = peer
                    if self.counting:
                        self.started[peer] += 1
            elif what == 2:  # exec: pid, tgid
                _, tgid = struct.unpack_from("=II", data, 52)
                peer = self.tree.get(tgid)
                if peer is not None and self.counting:
                    try:
                        comm = open(f"/proc/{tgid}/comm").read().strip()
                    except OSError:
                        comm = "?"
                    self.programs[(peer, comm)] += 1
            elif what == 0x80000000:  # exit: pid, tgid (a process once its last thread ends)
                pid, tgid = struct.unpack_from("=II", data, 52)
                if pid == tgid and tgid not in self.roots:
                    self.tree.pop(tgid, None)

def cpu(pid):
    # utime stime cutime cstime, fields 14 to 17 of /proc/<pid>/stat (after the command's ")").
    words = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    own = int(words[11]) + int(words[12])
    children = int(words[13]) + int(words[14])
    return own / tick, children / tick

def memory(pid):
    fields = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":"):
            fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Rss", 0) / 1024, (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024

def agent_values(sink, start, end):
    total = 0
    for line in open(sink):
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if request.get("method") in ("Update", "StringUpdate") and start <= request.get("time", 0) < end:
            total += request.get("count", 0)
    return total

def collectd_values(csv_dir, start, end):
    total = 0
    for path in glob.glob(csv_dir + "/**/*", recursive=True):
        if not os.path.isfile(path):
            continue
        for line in open(path):
            words = line.strip().split(",")
            try:
                stamp = float(words[0])
            except ValueError:
                continue  # the header line
            if start <= stamp < end:
                total += len(words) - 1
    return total
