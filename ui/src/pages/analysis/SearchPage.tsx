import { LoaderCircle, Search } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useSearchParams } from "react-router";
import {
  Button,
  Card,
  CardContent,
  ErrorLine,
  Input,
  Label,
  LiveMessage,
  MiddleTruncate,
  Reveal,
  ScreenHeading,
} from "@/components/ui";
import { JobPicker } from "@/pages/jobs";
import { useSearch } from "./queries";

export function SearchPage() {
  const [params] = useSearchParams();
  const [jobId, setJobId] = useState(() => params.get("jobId") ?? "");
  const [query, setQuery] = useState("");
  const search = useSearch();
  const disabled = jobId === "" || query === "";

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled || search.isPending) return;
    search.mutate({ jobId, query });
  };

  const hits = search.data;
  return (
    <div className="flex flex-col gap-4">
      <ScreenHeading>Search Results</ScreenHeading>
      <form className="flex flex-col gap-4" onSubmit={submit}>
        <Card>
          <CardContent className="flex flex-col gap-4 pt-6">
            <JobPicker label="Job ID" value={jobId} onChange={setJobId} />
            <div className="flex flex-col gap-2">
              <Label htmlFor="search-query">Search Query</Label>
              <Input
                id="search-query"
                placeholder="Search text..."
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
            </div>
          </CardContent>
        </Card>
        <div>
          <Button type="submit" disabled={disabled} busy={search.isPending && "Searching..."}>
            {search.isPending ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <Search className="h-4 w-4" />}
            Search
          </Button>
        </div>
      </form>
      <LiveMessage
        text={
          search.isPending ? "Searching..." : hits ? `${hits.length} result${hits.length === 1 ? "" : "s"} found` : null
        }
      />
      <ErrorLine error={search.error} />
      {hits ? (
        <Reveal className="flex flex-col gap-4">
          <p className="text-sm text-muted-foreground">
            {hits.length} result{hits.length === 1 ? "" : "s"} found
          </p>
          {hits.map((hit, i) => (
            <Card key={i} className="flex flex-col gap-1 p-4">
              <MiddleTruncate text={hit.url} className="text-sm font-medium text-primary" />
              {hit.snippet ? (
                <p className="line-clamp-3 text-xs text-muted-foreground" title={hit.snippet}>
                  {hit.snippet}
                </p>
              ) : null}
            </Card>
          ))}
        </Reveal>
      ) : null}
    </div>
  );
}
