#: {
#:   "name": "Turntable",
#:   "description": "Shoots a turn of the table in steps",
#:   "autorun": false,
#:   "ui": [
#:     {"name": "steps", "label": "Steps", "type": "integer", "ui": "spinbox", "min": 1, "max": 360, "value": 24},
#:     {"name": "delay", "label": "Delay", "type": "decimal", "decimals": 2, "value": 0.5, "suffix": " s"},
#:     {"name": "mode", "type": "string", "ui": "list", "items": ["fast", "slow"], "value": "slow"},
#:     {"name": "flash", "type": "boolean", "value": true, "enable": true},
#:     {"name": "start", "type": "time", "value": "01:30:00"},
#:     {"name": "when", "type": "datetime", "value": "Sat Jan 1 12:00:00 1966"},
#:     {"name": "level", "type": "integer", "ui": "slider", "min": 0, "max": 10, "description": "How loud"}
#:   ]
#: }
# TclParameter folder /tmp/out Where the photos go
for {set i 0} {$i < $steps} {incr i} {
    Lumivane shoot
    after [expr {int($delay * 1000)}]
}
