#!/usr/bin/python3
"""Shoots every camera of a Lumivane node and prints what the node publishes.

A studio's own program talks to Lumivane's external API like this: JSON
requests on a REQ socket, one JSON reply each, and every grid message as a
JSON event on a SUB socket. Needs pyzmq (Debian: python3-zmq). The Debian
package installs it as /usr/share/doc/lumivane/examples/lumivane_api_client.py.

    scripts/lumivane_api_client.py --seconds 10

Other requests in place of the shot, sent in order, each answered before the
next goes:

    scripts/lumivane_api_client.py --request '{"msg_type": "Request", "msg_id": "RenameCameraMsg",
        "CameraSelection": "Single", "CameraKey": "TEST mac|TEST Camera|0", "CameraName": "Front"}'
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
    parser.add_argument("--request", action="append", default=[],
                        help="a request's JSON text to send in place of the shot (repeatable)")
    args = parser.parse_args()
    shoot = {"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 1, "CameraSelection": "All"}
    to_send = [json.loads(text) for text in args.request] or [shoot]

    context = zmq.Context()
    events = context.socket(zmq.SUB)
    events.setsockopt(zmq.SUBSCRIBE, b"")
    events.connect(args.publisher)
    requests = context.socket(zmq.REQ)
    requests.setsockopt(zmq.LINGER, 0)
    requests.connect(args.server)
    time.sleep(0.5)  # a subscription takes a moment to reach the node

    answered = True
    for request in to_send:
        requests.send(json.dumps(request).encode("utf-8"))
        if not requests.poll(5000):
            print("no reply from", args.server, file=sys.stderr)
            return 2
        reply = decode(requests.recv())
        print("reply:", json.dumps(reply, sort_keys=True), flush=True)
        answered = answered and bool(reply.get("Result"))

    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        if events.poll(100):
            event = decode(events.recv())
            print("event:", event.get("msg_type"), event.get("msg_id"), json.dumps(event, sort_keys=True),
                  flush=True)
    context.destroy(linger=0)
    return 0 if answered else 1


if __name__ == "__main__":
    sys.exit(main())
