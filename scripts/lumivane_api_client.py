#!/usr/bin/env python3
"""Shoots every camera of a Lumivane node and prints what the node publishes.

A studio's own program talks to Lumivane's external API like this: JSON
requests on a REQ socket, one JSON reply each, and every grid message as a
JSON event on a SUB socket. Needs pyzmq (Debian: python3-zmq).

    scripts/lumivane_api_client.py --seconds 10
"""
import argparse
import json
import sys
import time

import zmq


def decode(frame):
    # Every text the node sends starts with a UTF-8 byte-order mark.
    return json.loads(frame.decode("utf-8-sig"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default="tcp://127.0.0.1:54544", help="the API's request endpoint")
    parser.add_argument("--publisher", default="tcp://127.0.0.1:54543", help="the API's event endpoint")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to print events")
    args = parser.parse_args()

    context = zmq.Context()
    events = context.socket(zmq.SUB)
    events.setsockopt(zmq.SUBSCRIBE, b"")
    events.connect(args.publisher)
    requests = context.socket(zmq.REQ)
    requests.setsockopt(zmq.LINGER, 0)
    requests.connect(args.server)
    time.sleep(0.5)  # a subscription takes a moment to reach the node

    requests.send(json.dumps({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 1,
                              "CameraSelection": "All"}).encode("utf-8"))
    if not requests.poll(5000):
        print("no reply from", args.server, file=sys.stderr)
        return 2
    reply = decode(requests.recv())
    print("reply:", json.dumps(reply, sort_keys=True), flush=True)

    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        if events.poll(100):
            event = decode(events.recv())
            print("event:", event.get("msg_type"), event.get("msg_id"), json.dumps(event, sort_keys=True),
                  flush=True)
    context.destroy(linger=0)
    return 0 if reply.get("Result") else 1


if __name__ == "__main__":
    sys.exit(main())
