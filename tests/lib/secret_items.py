#!/usr/bin/python3
"""Prints, as one JSON array, every item the Secret Service on the session bus
holds: its collection, label and attributes (never the secret itself).
Lets a test see where a program stored a credential. Run it with the system
python (/usr/bin/python3), which has python3-dbus."""
import json
import sys

import dbus

SERVICE = "org.freedesktop.secrets"


def main():
    bus = dbus.SessionBus()
    root = bus.get_object(SERVICE, "/org/freedesktop/secrets")
    props = dbus.Interface(root, "org.freedesktop.DBus.Properties")
    out = []
    for coll in props.Get("org.freedesktop.Secret.Service", "Collections"):
        cprops = dbus.Interface(bus.get_object(SERVICE, coll), "org.freedesktop.DBus.Properties")
        for item in cprops.Get("org.freedesktop.Secret.Collection", "Items"):
            iprops = dbus.Interface(bus.get_object(SERVICE, item), "org.freedesktop.DBus.Properties")
            out.append({
                "collection": str(coll),
                "label": str(iprops.Get("org.freedesktop.Secret.Item", "Label")),
                "attributes": {str(k): str(v) for k, v in iprops.Get("org.freedesktop.Secret.Item", "Attributes").items()},
            })
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
