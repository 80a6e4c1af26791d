# A Tk entry for typing tests: focused once mapped; on standard input "get"
# prints the entry's text as hex UTF-8, "clear" empties it.
import sys
import tkinter as tk

root = tk.Tk()
root.geometry("1200x60+0+0")
entry = tk.Entry(root, width=150)
entry.pack(fill="x")


def reply(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def command(*_):
    line = sys.stdin.readline()
    if not line:
        root.destroy()
        return
    if line.strip() == "get":
        reply("text " + entry.get().encode("utf-8", "surrogatepass").hex())
    elif line.strip() == "clear":
        entry.delete(0, "end")
        reply("cleared")


def ready():
    entry.focus_force()
    root.update()
    reply("ready")


root.tk.createfilehandler(sys.stdin, tk.READABLE, command)
root.after(200, ready)
root.mainloop()
