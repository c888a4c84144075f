#!/usr/bin/python3
"""Asks the fake logind (python3-dbusmock's template) on a private bus.

  fake_logind.py ADDRESS ready         "ready" once the fake answers
  fake_logind.py ADDRESS locks         one line per lock held: what, who, mode (tab-separated)
  fake_logind.py ADDRESS calls         one line per Inhibit call: its what
  fake_logind.py ADDRESS refuse-lid    from now on the lid-switch lock is refused, as polkit
                                       refuses it outside an active seat
"""
import sys

import dbus

MANAGER = 'org.freedesktop.login1.Manager'

# The template's Inhibit, but refusing the lid switch.
REFUSING_INHIBIT = '''
import os
from gi.repository import GLib
from dbusmock import mockobject
if 'handle-lid-switch' in args[0]:
    raise dbus.exceptions.DBusException('Permission denied',
                                        name='org.freedesktop.DBus.Error.AccessDenied')
if not hasattr(mockobject, 'inhibitors'):
    mockobject.inhibitors = []
fd_r, fd_w = os.pipe()
lock = (args[0], args[1], args[2], args[3], 1000, 123456)
mockobject.inhibitors.append(lock)
def dropped(fd, cond, lock=lock, held=mockobject.inhibitors, os=os):
    os.close(fd)
    held.remove(lock)
    return False
GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)
GLib.idle_add(os.close, fd_w)
ret = fd_w
'''


def main():
    address, what = sys.argv[1], sys.argv[2]
    bus = dbus.bus.BusConnection(address)
    if what == 'ready':
        try:
            bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1').ListInhibitors(
                dbus_interface=MANAGER)
        except dbus.exceptions.DBusException:
            sys.exit(1)
        print('ready')
        return
    logind = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
    if what == 'locks':
        for lock in logind.ListInhibitors(dbus_interface=MANAGER):
            print(f'{lock[0]}\t{lock[1]}\t{lock[3]}')
    elif what == 'calls':
        for _, method, arguments in logind.GetCalls(dbus_interface='org.freedesktop.DBus.Mock'):
            if method == 'Inhibit':
                print(arguments[0])
    elif what == 'refuse-lid':
        logind.AddMethod(MANAGER, 'Inhibit', 'ssss', 'h', REFUSING_INHIBIT,
                         dbus_interface='org.freedesktop.DBus.Mock')
    else:
        sys.exit(f'unknown request {what}')


if __name__ == '__main__':
    main()
