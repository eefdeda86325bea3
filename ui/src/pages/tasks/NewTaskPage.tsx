import { FolderOpen } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { Button, Input, Label, ScreenHeading, Segmented, Textarea, TileGrid } from "@/components/ui";
import { openFileDialog } from "@/lib/framework";
import { keepChoice, keptChoice } from "@/lib/runs";
import { CRAWL_TASK } from "./crawl";
import { CrawlForm } from "./CrawlForm";
import { TASK_FORM_ID } from "./fields";
import { PAGE_TASKS, pageTaskOf } from "./pageKinds";
import type { TaskType } from "./pageTask";
import { TaskTypeCard } from "./TaskTypeCard";

const MODES = [
  ["single", "Single"],
  ["batch", "Batch"],
] as const;

// The crawl, then the page kinds.
export const TASK_TYPES: readonly TaskType[] = [CRAWL_TASK, ...PAGE_TASKS];

// A state that the page keeps while it is not shown.
function useKept<T>(key: string, fallback: T): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => keptChoice(key, fallback));
  const set = useCallback(
    (next: T) => {
      keepChoice(key, next);
      setValue(next);
    },
    [key],
  );
  return [value, set];
}

// The crawl's URL file in batch mode: its path, typed or chosen.
function UrlFileField({ filePath, setFilePath }: { filePath: string; setFilePath: (path: string) => void }) {
  const chooseFile = async () => {
    try {
      const path = await openFileDialog({ filters: [{ name: "URL Files", extensions: ["txt", "json"] }] });
      if (typeof path === "string") setFilePath(path);
    } catch {
      // A dialog that cannot open changes nothing.
    }
  };
  return (
    <>
      <div className="flex gap-2">
        <Input
          aria-describedby="task-url-hint"
          id="task-url"
          form={TASK_FORM_ID}
          placeholder="Path to URL file (.txt or .json)"
          value={filePath}
          onChange={(e) => setFilePath(e.target.value)}
        />
        <Button
          type="button"
          variant="outline"
          size="icon"
          className="shrink-0"
          aria-label="Choose file"
          title="Choose file"
          onClick={chooseFile}
        >
          <FolderOpen className="h-4 w-4" />
        </Button>
      </div>
      <p id="task-url-hint" className="text-xs text-muted-foreground">
        JSON array or one URL per line
      </p>
    </>
  );
}

export function NewTaskPage() {
  const [params] = useSearchParams();
  // The type, the mode and the three texts stay as they were when the page is left, so that coming back
  // shows the runs and what they were started with. The texts are kept apart: no switch of type or mode
  // clears one.
  const [selected, setSelected] = useKept<string | null>("new-task:type", null);
  const [batch, setBatch] = useKept("new-task:batch", false);
  const [url, setUrl] = useKept("new-task:url", "");
  const [urlsText, setUrlsText] = useKept("new-task:urls", "");
  const [filePath, setFilePath] = useKept("new-task:file", "");

  useEffect(() => {
    const action = params.get("action");
    if (action && TASK_TYPES.some((t) => t.id === action)) setSelected(action);
    if (params.get("batch") === "true") setBatch(true);
  }, [params, setSelected, setBatch]);

  const crawl = selected === "crawl";
  const label = batch ? (crawl ? "URL File" : "URLs (one per line)") : "URL";

  const Form = selected ? pageTaskOf(selected)?.Form : undefined;

  return (
    <div className="flex flex-col gap-6">
      <ScreenHeading>New Task</ScreenHeading>
      <div className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center justify-between gap-2">
          <Label htmlFor="task-url">{label}</Label>
          <Segmented
            label="Mode"
            value={batch ? "batch" : "single"}
            options={MODES}
            onChange={(mode) => setBatch(mode === "batch")}
          />
        </div>
        {!batch ? (
          <Input
            id="task-url"
            form={TASK_FORM_ID}
            placeholder="example.com"
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
        ) : crawl ? (
          <UrlFileField filePath={filePath} setFilePath={setFilePath} />
        ) : (
          <Textarea
            id="task-url"
            rows={4}
            placeholder={"example.com\nexample.org"}
            value={urlsText}
            onChange={(e) => setUrlsText(e.target.value)}
          />
        )}
      </div>
      <TileGrid label="Task type">
        {TASK_TYPES.map((t) => (
          <TaskTypeCard key={t.id} action={t} selected={selected === t.id} onClick={() => setSelected(t.id)} />
        ))}
      </TileGrid>
      {crawl ? <CrawlForm batchMode={batch} url={url} filePath={filePath} /> : null}
      {Form ? <Form key={selected!} batchMode={batch} url={url} urlsText={urlsText} /> : null}
    </div>
  );
}
