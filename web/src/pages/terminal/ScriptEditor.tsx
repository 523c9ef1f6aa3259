import { useState, type FormEvent } from "react";
import { Plus, Trash2 } from "lucide-react";
import { Button, Field, Input, Select } from "../../components/ui";
import { randomId, type AutomationScript, type ScriptStep } from "../../lib/terminal/scripts";
import { useAutomationStore } from "../../stores/terminal/automationStore";

const firstStep = (): ScriptStep => ({ id: "1", type: "expect", value: "[>#]$", send: "" });

/** The script to save from the editor's fields, or null while the name is blank. */
export function editedScript(base: AutomationScript | null, name: string, description: string, steps: ScriptStep[]): AutomationScript | null {
  if (name.trim() === "") return null;
  return {
    id: base?.id ?? `custom-${randomId()}`,
    name: name.trim(),
    description: description.trim(),
    steps: steps.filter((s) => s.value.trim() !== ""),
  };
}

export function ScriptEditor({ script, onDone }: { script: AutomationScript | null; onDone: () => void }) {
  const [name, setName] = useState(script?.name ?? "");
  const [description, setDescription] = useState(script?.description ?? "");
  const [steps, setSteps] = useState<ScriptStep[]>(script ? script.steps.map((s) => ({ ...s })) : [firstStep()]);

  const patch = (i: number, change: Partial<ScriptStep>) =>
    setSteps((list) => list.map((s, at) => (at === i ? { ...s, ...change } : s)));

  const save = (e: FormEvent) => {
    e.preventDefault();
    const next = editedScript(script, name, description, steps);
    if (!next) return;
    useAutomationStore.getState().saveScript(next);
    onDone();
  };

  return (
    <form noValidate className="flex flex-col gap-3" onSubmit={save}>
      <h3 className="text-sm font-semibold text-on-surface">{script ? "Edit Script" : "New Custom Script"}</h3>
      <Input required aria-label="Script Name" placeholder="Script Name (e.g. Cisco Syslog Conf)" value={name} onChange={(e) => setName(e.target.value)} />
      <Input aria-label="Description" placeholder="Brief description" value={description} onChange={(e) => setDescription(e.target.value)} />
      <div className="flex items-center justify-between">
        <span className="eyebrow">Steps</span>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => setSteps((list) => [...list, { id: randomId(), type: "expect", value: "", send: "" }])}
        >
          <Plus aria-hidden="true" />
          Add Step
        </Button>
      </div>
      {steps.map((step, i) => (
        <div key={step.id} data-step={i} className="flex flex-col gap-2 rounded-lg bg-surface-container p-3">
          <div className="flex items-center justify-between">
            <span className="text-xs font-semibold text-on-surface">Step {i + 1}</span>
            {steps.length > 1 && (
              <button
                type="button"
                aria-label={`Remove step ${i + 1}`}
                onClick={() => setSteps((list) => list.filter((_, at) => at !== i))}
                className="inline-flex size-6 items-center justify-center rounded text-muted-foreground hover:text-destructive"
              >
                <Trash2 className="size-3.5" aria-hidden="true" />
              </button>
            )}
          </div>
          <Field label="Wait Type">
            <Select value={step.type} onChange={(e) => patch(i, { type: e.target.value as ScriptStep["type"] })}>
              <option value="expect">Expect Prompt</option>
              <option value="delay">Time Delay</option>
            </Select>
          </Field>
          <Field label={step.type === "expect" ? "Regex Prompt" : "Delay (ms)"}>
            <Input
              required
              mono
              placeholder={step.type === "expect" ? "[>#]$" : "300"}
              value={step.value}
              onChange={(e) => patch(i, { value: e.target.value })}
            />
          </Field>
          <Field label="Send Command (Appends Newline)">
            <Input mono placeholder="show running-config" value={step.send} onChange={(e) => patch(i, { send: e.target.value })} />
          </Field>
        </div>
      ))}
      <div className="flex gap-2">
        <Button type="submit" size="sm">
          Save Script
        </Button>
        <Button size="sm" variant="ghost" onClick={onDone}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
